/*
 * Runs many non-blocking WebSocket clients on one thread, all moved forward by poll(). A client
 * goes from queued through connecting and upgrading to open, and finish() is the one way to the
 * end state. Incoming bytes pass from readable() to upgrading() or frames(), where a Sink turns
 * parsed frames into owner events and replies. Outgoing bytes collect in the client's buffer;
 * flush() sends what the socket takes and leaves the rest to EPOLLOUT. Many steps can end the
 * client, so its state is read again after calls that may send or reach the owner.
 */
#include "swarm.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "clock.hpp"

#ifndef IP_BIND_ADDRESS_NO_PORT
// Fallback for older headers; the value is the Linux one. The option lets bind() fix the address
// and leave the port open until connect().
#define IP_BIND_ADDRESS_NO_PORT 24
#endif

namespace {

constexpr int sourceAddresses = 200;        // 127.0.0.2 ... 127.0.0.201
constexpr std::size_t maxUpgradeHead = 16384;

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// Hands what the frame reader finds in one client's bytes to the swarm.
class Swarm::Sink final : public ws::FrameSink {
public:
    Sink(Swarm& swarm, int id, std::int64_t now) : swarm_(swarm), id_(id), now_(now) {}

    void message(std::string_view payload) override {
        // An earlier frame of the same read may have ended the client, for example through a
        // failed pong, while the reader goes on through the rest.
        if (!alive()) return;
        ++swarm_.messagesReceived_;
        swarm_.events_.message(id_, payload, now_);
    }
    void ping(std::string_view payload) override {
        if (!alive()) return;
        ++swarm_.pingsAnswered_;
        swarm_.sendFrame(id_, ws::Pong, payload);
    }
    void close(std::string_view payload) override {
        if (!alive()) return;
        // Echo the status code, as a client that agrees to close does.
        swarm_.sendFrame(id_, ws::Close, payload.substr(0, 2));
        // Comes after the echo because it closes the socket. If that send already failed, the
        // client is done and this call returns at once.
        swarm_.finish(id_, "closed by the server");
    }

private:
    bool alive() const { return swarm_.conns_[std::size_t(id_)].state == State::Open; }
    Swarm& swarm_;
    int id_;
    std::int64_t now_;
};

Swarm::Swarm(int port, std::string path, int concurrency, Events& events)
    : port_(port), path_(std::move(path)), concurrency_(concurrency), events_(events), buffer_(256 * 1024) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) firstFailure_ = errnoText("epoll_create1");
}

Swarm::~Swarm() {
    for (Conn& c : conns_)
        if (c.fd >= 0) ::close(c.fd);
    if (epoll_ >= 0) ::close(epoll_);
}

int Swarm::add(int count) {
    const int first = int(conns_.size());
    // Growing the vector can move every Conn, so a Conn reference must not be held across add().
    // An event handler must not call it either, as the code that calls the handler holds one.
    conns_.resize(conns_.size() + std::size_t(count));
    return first;
}

void Swarm::poll(int timeoutMs) {
    startQueued();
    epoll_event ready[512];
    const int n = ::epoll_wait(epoll_, ready, 512, timeoutMs);
    if (n < 0) {
        if (errno != EINTR && firstFailure_.empty()) firstFailure_ = errnoText("epoll_wait");
        return;
    }
    for (int i = 0; i < n; ++i) {
        // The number, not a pointer, is stored with epoll because conns_ may be reallocated.
        const int id = int(ready[i].data.u32);
        const std::uint32_t what = ready[i].events;
        State state = conns_[std::size_t(id)].state;
        // The first event on a connecting socket, writable or error, means the connect has ended
        // one way or the other.
        if (state == State::Connecting) {
            connected(id);
            continue;
        }
        if (state != State::Done && (what & (EPOLLIN | EPOLLHUP | EPOLLERR))) readable(id);
        // readable() may have finished the client and closed its socket.
        state = conns_[std::size_t(id)].state;
        if (state != State::Done && (what & EPOLLOUT)) flush(id);
    }
}

bool Swarm::queueText(int client, std::string_view payload) {
    Conn& c = conns_[std::size_t(client)];
    if (c.state != State::Open) return false;
    ws::appendClientFrame(c.out, ws::Text, payload, maskKey());
    return true;
}

bool Swarm::flushClient(int client) {
    if (conns_[std::size_t(client)].state != State::Open) return false;
    flush(client);
    return conns_[std::size_t(client)].state == State::Open;
}

// ---- connecting -------------------------------------------------------------

void Swarm::startQueued() {
    if (epoll_ < 0) return;
    while (inProgress_ < concurrency_ && nextToStart_ < int(conns_.size())) start(nextToStart_++);
}

void Swarm::start(int id) {
    Conn& c = conns_[std::size_t(id)];
    // Counted before the first thing that can fail, since finish() takes one off for a client that
    // never opened.
    ++inProgress_;
    c.state = State::Connecting;
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) return finish(id, errnoText("socket"));
    const int one = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(c.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);

    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl((127u << 24) | std::uint32_t(2 + id % sourceAddresses));
    if (::bind(c.fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) return finish(id, errnoText("bind"));

    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(std::uint16_t(portOf(id)));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(c.fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 && errno != EINPROGRESS)
        return finish(id, errnoText("connect"));

    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT;
    ev.data.u32 = std::uint32_t(id);
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &ev) != 0) return finish(id, errnoText("epoll_ctl"));
    c.writeArmed = true;
}

void Swarm::connected(int id) {
    Conn& c = conns_[std::size_t(id)];
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return finish(id, errnoText("getsockopt"));
    if (error != 0) {
        // The connect error arrives as an option value, so it is put in errno for errnoText().
        errno = error;
        return finish(id, errnoText("connect"));
    }
    c.state = State::Upgrading;
    c.out = ws::upgradeRequest("127.0.0.1:" + std::to_string(portOf(id)), path_, random_ + std::uint64_t(id));
    c.outSent = 0;
    flush(id);
}

void Swarm::upgrading(int id, const char* chunk, std::size_t n, std::int64_t now) {
    Conn& c = conns_[std::size_t(id)];
    c.in.append(chunk, n);
    const ws::UpgradeAnswer answer = ws::readUpgradeAnswer(c.in);
    if (answer.headBytes == 0) {
        if (c.in.size() > maxUpgradeHead) finish(id, "upgrade answer without an end");
        return;
    }
    if (!answer.accepted) return finish(id, "upgrade refused: " + answer.statusLine);
    // Open is set before the owner is told, so that queueText() works inside opened().
    c.state = State::Open;
    --inProgress_;
    ++open_;
    events_.opened(id, now);
    // The server may send right after its answer (a history, say).
    std::string rest = c.in.substr(answer.headBytes);
    // frames() puts the contents of c.in in front of the new bytes, so the header must be gone
    // first.
    c.in.clear();
    if (!rest.empty() && c.state == State::Open) frames(id, rest.data(), rest.size(), now);
}

// ---- reading ----------------------------------------------------------------

// Every read is timed on its own: a pass over hundreds of ready sockets
// takes long enough that one time for all would flatter the later ones.
void Swarm::readable(int id) {
    Conn& c = conns_[std::size_t(id)];
    // One read per event keeps a busy client from holding up the others; epoll is level-triggered
    // here and reports what is left again.
    const ssize_t got = ::read(c.fd, buffer_.data(), buffer_.size());
    const std::int64_t now = nowNs();
    if (got == 0) return finish(id, "closed by the server");
    if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) return;
        return finish(id, errnoText("read"));
    }
    if (c.state == State::Upgrading) return upgrading(id, buffer_.data(), std::size_t(got), now);
    frames(id, buffer_.data(), std::size_t(got), now);
}

// Parses what arrived, straight from the read buffer when nothing was left
// over from before; keeps an incomplete frame for the next read.
void Swarm::frames(int id, char* chunk, std::size_t n, std::int64_t now) {
    Conn& c = conns_[std::size_t(id)];
    char* data = chunk;
    std::size_t size = n;
    if (!c.in.empty()) {
        c.in.append(chunk, n);
        data = c.in.data();
        size = c.in.size();
    }
    Sink sink(*this, id, now);
    const ws::FrameReader::Fed fed = c.reader.feed(data, size, sink);
    // A close frame or a failed reply ended the client, so leftovers are dropped and their memory
    // is freed.
    if (c.state != State::Open) {
        std::string().swap(c.in);
        return;
    }
    if (fed.error) return finish(id, std::string("protocol error: ") + fed.error);
    // With c.in empty the tail is copied out of the shared buffer: 100 bytes holding one whole
    // frame of 60 leave 40.
    if (data == chunk) c.in.assign(chunk + fed.consumed, size - fed.consumed);
    else c.in.erase(0, fed.consumed);
}

// ---- writing ----------------------------------------------------------------

void Swarm::sendFrame(int id, ws::Opcode opcode, std::string_view payload) {
    ws::appendClientFrame(conns_[std::size_t(id)].out, opcode, payload, maskKey());
    flush(id);
}

void Swarm::flush(int id) {
    Conn& c = conns_[std::size_t(id)];
    while (c.outSent < c.out.size()) {
        // MSG_NOSIGNAL makes a broken connection an EPIPE error instead of a signal that would by
        // default kill the process.
        const ssize_t sent = ::send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EINTR) return armWrite(id, true);
            return finish(id, errnoText("send"));
        }
        c.outSent += std::size_t(sent);
    }
    c.out.clear();
    c.outSent = 0;
    armWrite(id, false);
}

void Swarm::armWrite(int id, bool on) {
    Conn& c = conns_[std::size_t(id)];
    // EPOLLOUT is armed just while bytes wait; left on for an idle socket it would make
    // epoll_wait() return at once.
    if (c.writeArmed == on) return;
    epoll_event ev{};
    ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
    ev.data.u32 = std::uint32_t(id);
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev) != 0) return finish(id, errnoText("epoll_ctl"));
    c.writeArmed = on;
}

// ---- the end of a connection --------------------------------------------------

// Closes the socket. A client that was open counts as a disconnect and is
// reported to the owner; one that never opened counts as a failure.
void Swarm::finish(int id, const std::string& why) {
    Conn& c = conns_[std::size_t(id)];
    const State was = c.state;
    if (was == State::Done) return;
    // Set before the close and the callback, so a nested finish() for this client does nothing.
    c.state = State::Done;
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    std::string().swap(c.out);
    c.outSent = 0;
    if (was == State::Open) {
        --open_;
        ++disconnects_;
        events_.closed(id);
        return;
    }
    // Reached for clients that never opened; the reason given for an open one is not kept.
    --inProgress_;
    ++failed_;
    if (firstFailure_.empty()) firstFailure_ = why;
}

// A xorshift step; it maps non-zero to non-zero, so the non-zero seed keeps it from sticking at 0.
std::uint32_t Swarm::maskKey() {
    random_ ^= random_ << 13;
    random_ ^= random_ >> 7;
    random_ ^= random_ << 17;
    return std::uint32_t(random_ >> 32);
}
