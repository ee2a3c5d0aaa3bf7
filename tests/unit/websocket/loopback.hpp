// Test harness: a server-side socket on an io_context run by a background
// thread, connected over loopback to a plain blocking peer socket that the
// test thread drives byte by byte. Every wait on the peer side and on the
// server's coroutines has a time limit, so a fault fails a test instead of
// hanging it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "websocket/conn.hpp"

namespace wstest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <class T>
T waitFor(std::future<T>& f, std::chrono::milliseconds limit = 5000ms) {
    if (f.wait_for(limit) != std::future_status::ready) throw std::runtime_error("timed out waiting for the server");
    return f.get();
}

// One frame as the peer received it.
struct Frame {
    std::string header;  // the raw header bytes
    std::string payload;
    unsigned char b0() const { return static_cast<unsigned char>(header[0]); }
};

// Sockets to test with, plus optional socket buffer sizes to make a peer
// that stops reading block the server quickly.
struct LoopbackOptions {
    int serverSendBuffer = 0;
    int peerReceiveBuffer = 0;
};

class Loopback {
public:
    explicit Loopback(LoopbackOptions options = {}) {
        asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        peer_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (options.peerReceiveBuffer) setIntOption(peer_, SO_RCVBUF, options.peerReceiveBuffer);
        timeval limit{5, 0};
        ::setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(acceptor.local_endpoint().port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(peer_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
        server.emplace(io);
        acceptor.accept(*server);
        if (options.serverSendBuffer) setIntOption(server->native_handle(), SO_SNDBUF, options.serverSendBuffer);
    }

    ~Loopback() {
        stop();
        if (peer_ >= 0) ::close(peer_);
    }

    // Stops the server's thread; pending coroutines are destroyed with `io`.
    void stop() {
        if (!runner_.joinable()) return;
        io.stop();
        runner_.join();
    }

    // Starts the server's thread; from here on the io_context's objects are
    // touched only through onServer() and spawn().
    void start() {
        runner_ = std::thread([this] {
            auto work = asio::make_work_guard(io);
            io.run();
        });
    }

    // Runs `f` on the server's thread and waits for it.
    template <class F>
    auto onServer(F f) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto done = task.get_future();
        asio::post(io, [&task] { task(); });
        return waitFor(done);
    }

    // Starts the coroutine that `make()` returns on the server's thread.
    template <class F>
    auto spawn(F make) {
        return asio::co_spawn(io, std::move(make), asio::use_future);
    }

    // --- the peer ---
    void send(std::string_view bytes) const {
        while (!bytes.empty()) {
            ssize_t n = ::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("peer send failed");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    std::string receive(std::size_t n) const {
        std::string out(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            ssize_t r = ::recv(peer_, out.data() + got, n - got, 0);
            if (r == 0) throw std::runtime_error("peer saw the end of the stream");
            if (r < 0) throw std::runtime_error("peer receive timed out or failed");
            got += static_cast<std::size_t>(r);
        }
        return out;
    }

    Frame receiveFrame() const {
        Frame f;
        f.header = receive(2);
        std::uint64_t length = static_cast<unsigned char>(f.header[1]) & 0x7F;
        if (length >= 126) {
            std::size_t n = length == 126 ? 2 : 8;
            std::string extended = receive(n);
            f.header += extended;
            length = 0;
            for (unsigned char c : extended) length = (length << 8) | c;
        }
        f.payload = receive(length);
        return f;
    }

    // True when the server closed the connection with nothing more sent.
    bool peerSeesEnd() const {
        char c;
        return ::recv(peer_, &c, 1, 0) == 0;
    }

    // True when nothing arrives within `wait`.
    bool peerSeesNothingFor(std::chrono::milliseconds wait) const {
        timeval shortLimit{0, static_cast<suseconds_t>(wait.count() * 1000)};
        ::setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &shortLimit, sizeof shortLimit);
        char c;
        ssize_t r = ::recv(peer_, &c, 1, MSG_PEEK);
        timeval limit{5, 0};
        ::setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

    void shutdownPeerWrites() const { ::shutdown(peer_, SHUT_WR); }

    asio::io_context io;
    std::optional<asio::ip::tcp::socket> server;

private:
    static void setIntOption(int fd, int option, int value) { ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value); }

    int peer_ = -1;
    std::thread runner_;
};

// A client frame: `b0` as given, the payload masked with a fixed key.
inline std::string clientFrame(unsigned char b0, std::string_view payload) {
    std::string frame(1, static_cast<char>(b0));
    std::uint64_t n = payload.size();
    if (n <= 125) {
        frame += static_cast<char>(0x80 | n);
    } else if (n <= 0xFFFF) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(n >> 8);
        frame += static_cast<char>(n & 0xFF);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int i = 7; i >= 0; --i) frame += static_cast<char>((n >> (8 * i)) & 0xFF);
    }
    const unsigned char key[4] = {0x37, 0xFA, 0x21, 0x3D};
    frame.append(reinterpret_cast<const char*>(key), 4);
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ key[i % 4]);
    return frame;
}

inline std::string closePayload(int code, std::string_view reason = {}) {
    std::string p;
    p += static_cast<char>(code >> 8);
    p += static_cast<char>(code & 0xFF);
    p.append(reason);
    return p;
}

// Bytes of a recognisable pattern, so that misplaced bytes show.
inline std::string pattern(std::size_t n, char salt = 0) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i + static_cast<std::size_t>(salt)) % 26);
    return s;
}

// A Loopback whose server socket has become a Conn.
class ConnLoopback : public Loopback {
public:
    explicit ConnLoopback(LoopbackOptions options = {}, std::size_t readBufferSize = 1024,
                          std::size_t writeBufferSize = 1024)
        : Loopback(options) {
        auto adopted = Conn::adopt(std::move(*server), readBufferSize, writeBufferSize);
        if (!adopted) throw std::runtime_error(adopted.error().text);
        conn = *adopted;
        start();
    }

    ~ConnLoopback() {
        onServer([this] { conn->close(); });
        stop();
        conn.reset();
    }

    std::future<ReadResult> startRead() {
        return spawn([c = conn] { return c->readMessage(); });
    }

    ReadResult read() {
        auto f = startRead();
        return waitFor(f);
    }

    std::shared_ptr<Conn> conn;
};

}  // namespace wstest
