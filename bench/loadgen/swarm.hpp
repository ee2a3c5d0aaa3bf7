// The connection set: many WebSocket clients of one server, driven by one
// epoll loop in the calling thread.
//
// Clients are numbered from 0 in the order they are added. Each connects
// from its own loopback source address among 127.0.0.2 and up (the kernel
// picks the port at connect time), so thousands of connections never run
// out of ephemeral ports; at most `concurrency` handshakes are in progress
// at once, so the server's listen backlog never overflows. Once open, a
// client answers every ping with a pong and a close frame with a close
// frame, and hands every whole data message to the owner's Events.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ws_frames.hpp"

class Swarm {
public:
    class Events {
    public:
        virtual void opened(int /*client*/, std::int64_t /*now*/) {}
        virtual void message(int client, std::string_view payload, std::int64_t now) = 0;
        // An open client lost its connection (closed by the server, reset,
        // or a protocol error on the wire).
        virtual void closed(int client) = 0;
    protected:
        ~Events() = default;
    };

    Swarm(int port, std::string path, int concurrency, Events& events);
    ~Swarm();
    Swarm(const Swarm&) = delete;
    Swarm& operator=(const Swarm&) = delete;

    // Sends every odd-numbered client to `port` instead (two servers, the
    // sender, client 0, on the first).
    void splitAcross(int port) { splitPort_ = port; }

    // Queues `count` new clients for connecting; returns the first one's number.
    int add(int count);
    // Starts queued connections within the concurrency limit, waits up to
    // timeoutMs for the sockets to be ready and handles all that are.
    void poll(int timeoutMs);
    // Adds one masked text frame to what the client sends next; false when
    // the client is not open.
    bool queueText(int client, std::string_view payload);
    // Sends what was queued; false when the client is not open (any more).
    bool flushClient(int client);

    int open() const { return open_; }
    bool isOpen(int client) const { return conns_[std::size_t(client)].state == State::Open; }
    int pending() const { return int(conns_.size()) - nextToStart_ + inProgress_; }  // not yet open or failed
    int failed() const { return failed_; }
    const std::string& firstFailure() const { return firstFailure_; }
    std::uint64_t disconnects() const { return disconnects_; }
    std::uint64_t pingsAnswered() const { return pingsAnswered_; }
    std::uint64_t messagesReceived() const { return messagesReceived_; }

private:
    enum class State : std::uint8_t { Queued, Connecting, Upgrading, Open, Done };
    struct Conn {
        int fd = -1;
        State state = State::Queued;
        bool writeArmed = false;
        std::string in;   // received bytes not yet parsed
        std::string out;  // bytes not yet sent, from outSent on
        std::size_t outSent = 0;
        ws::FrameReader reader;
    };
    class Sink;

    void startQueued();
    void start(int id);
    void connected(int id);
    void readable(int id);
    void upgrading(int id, const char* chunk, std::size_t n, std::int64_t now);
    void frames(int id, char* chunk, std::size_t n, std::int64_t now);
    void sendFrame(int id, ws::Opcode opcode, std::string_view payload);
    void flush(int id);
    void armWrite(int id, bool on);
    void finish(int id, const std::string& why);
    std::uint32_t maskKey();

    const int port_;
    int splitPort_ = 0;
    int portOf(int id) const { return splitPort_ != 0 && id % 2 == 1 ? splitPort_ : port_; }
    const std::string path_;
    const int concurrency_;
    Events& events_;
    int epoll_ = -1;
    std::vector<Conn> conns_;
    std::vector<char> buffer_;  // one read at a time, shared by every connection
    int nextToStart_ = 0;
    int inProgress_ = 0;
    int open_ = 0;
    int failed_ = 0;
    std::string firstFailure_;
    std::uint64_t disconnects_ = 0;
    std::uint64_t pingsAnswered_ = 0;
    std::uint64_t messagesReceived_ = 0;
    std::uint64_t random_ = 0x9E3779B97F4A7C15ULL;
};
