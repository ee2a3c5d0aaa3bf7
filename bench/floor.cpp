// floor: the least a broadcast server can do, as a yardstick for the chat
// server on the same machine and the same traffic.
//
// One thread, one epoll set, non-blocking sockets. A client upgrades to
// WebSocket; after that every data frame it sends goes, unmasked, to every
// client (the sender too). The frames read in one pass over the ready
// sockets are collected into one batch, and the batch goes to each client
// with one send(). Pings are answered, a close frame is echoed. Nothing is
// rendered, logged or kept: whatever the chat server does beyond this is
// its own cost.
//
// Build: g++ -O2 -std=c++20 -o floor floor.cpp     Run: ./floor PORT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Enforced while the blank line that ends the request head has not arrived yet.
constexpr std::size_t maxHead = 8192;
// Also the longest payload that frames() accepts from a client.
constexpr std::size_t maxPending = std::size_t{64} << 20;  // a client this far behind is dropped

// ---- the accept key: SHA-1 and base64 ---------------------------------------

std::array<std::uint8_t, 20> sha1(std::string_view text) {
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string m(text);
    const std::uint64_t bits = std::uint64_t{text.size()} * 8;
    // SHA-1 padding: a 0x80 byte, zeros up to 8 bytes short of a block, then the bit length in
    // those 8 bytes. A 60-byte text grows to 61, then 120, then 128 bytes, which is two blocks.
    m += char(0x80);
    while (m.size() % 64 != 56) m += '\0';
    for (int shift = 56; shift >= 0; shift -= 8) m += char(bits >> shift);
    auto rotl = [](std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    for (std::size_t block = 0; block < m.size(); block += 64) {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(m.data() + block + 4 * std::size_t(i));
            // Words are big-endian whatever the machine's byte order. Reading through an unsigned
            // pointer keeps bytes above 0x7F from being sign-extended.
            w[i] = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
        }
        for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
            else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
            else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
            else f = b ^ c ^ d, k = 0xCA62C1D6;
            const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
            // Assigned from e down to a, so that each variable takes its neighbour's old value
            // before that is overwritten.
            e = d, d = c, c = rotl(b, 30), b = a, a = t;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
    }
    std::array<std::uint8_t, 20> out{};
    // Writes each word high byte first: i = 5 takes h[1] >> 16, the second byte of the second
    // word.
    for (int i = 0; i < 20; ++i) out[std::size_t(i)] = std::uint8_t(h[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

std::string base64(const std::uint8_t* bytes, std::size_t n) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes become four digits, with '=' for digits that have no input behind them. A
    // 20-byte digest makes seven groups, the last holding two bytes: 28 characters ending in one
    // '='.
    for (std::size_t i = 0; i < n; i += 3) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (i + 1 < n) v |= std::uint32_t{bytes[i + 1]} << 8;
        if (i + 2 < n) v |= bytes[i + 2];
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < n ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < n ? digits[v & 63] : '=';
    }
    return out;
}

// The value of header `name` (lower case) in an HTTP head, or empty.
std::string_view headerValue(std::string_view head, std::string_view name) {
    // Starting from the first line end skips the request line. Each line's end is where the next
    // search begins, and the line that has no end is the last one examined.
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;) {
        const std::size_t start = at + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
        const std::size_t colon = line.find(':');
        if (colon == name.size()) {
            bool same = true;
            // Setting bit 0x20 turns an ASCII capital into its small letter and leaves '-' as it
            // is, which is why `name` must be given in lower case.
            for (std::size_t i = 0; i < colon && same; ++i) same = (line[i] | 0x20) == name[i];
            if (same) {
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
                while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
                return value;
            }
        }
        at = end;
    }
    return {};
}

// ---- server frames ------------------------------------------------------------

void appendFrame(std::string& out, std::uint8_t first, std::string_view payload) {
    const std::size_t n = payload.size();
    out += char(first);
    // A length up to 125 sits in the second byte itself; 126 and 127 there announce a 2-byte or
    // 8-byte big-endian length. 300 is written as 126, 0x01, 0x2C. The top bit of the second byte
    // stays clear, which marks the frame as unmasked.
    if (n < 126) {
        out += char(n);
    } else if (n <= 0xFFFF) {
        out += char(126);
        out += char(n >> 8);
        out += char(n);
    } else {
        out += char(127);
        for (int shift = 56; shift >= 0; shift -= 8) out += char(std::uint64_t{n} >> shift);
    }
    out.append(payload);
}

// ---- the server -----------------------------------------------------------------

struct Client {
    bool live = false;  // accepted and not yet dropped
    bool open = false;  // upgraded
    std::size_t slot = 0;  // its place in the live list
    bool writeArmed = false;
    std::string in;
    std::string out;  // not yet sent
};

// The epoll set is level-triggered, so input or connections left over from one pass are reported
// again by the next epoll_wait(). clients_ finds a client by descriptor, while live_ lists the
// same clients without gaps for sendBatch(). The two must agree: acceptAll() adds to both and
// drop() removes from both.
class Floor {
public:
    explicit Floor(int listener) : listener_(listener), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

    int run() {
        if (epoll_ < 0) return fail("epoll_create1");
        if (!watch(listener_, EPOLLIN)) return fail("epoll_ctl");
        std::vector<epoll_event> ready(1024);
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            const int n = ::epoll_wait(epoll_, ready.data(), int(ready.size()), -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail("epoll_wait");
            }
            for (int i = 0; i < n; ++i) {
                const int fd = ready[std::size_t(i)].data.fd;
                if (fd == listener_) {
                    acceptAll();
                    continue;
                }
                const std::uint32_t what = ready[std::size_t(i)].events;
                // Hang-ups and errors also go through read(), whose result of 0 or an error leads
                // to drop().
                if (what & (EPOLLIN | EPOLLHUP | EPOLLERR)) readFrom(fd, buffer);
                // Looked up afresh because readFrom() may just have dropped this client, which
                // resets its entry.
                if ((what & EPOLLOUT) && clients_[std::size_t(fd)].live && clients_[std::size_t(fd)].writeArmed) flush(fd);
            }
            // By now no event of this pass is left to handle, so the clients dropped while sending
            // cannot have one pending in `ready`.
            if (!batch_.empty()) sendBatch();
        }
    }

private:
    static int fail(const char* what) {
        std::perror(what);
        return 1;
    }

    bool watch(int fd, std::uint32_t events, int op = EPOLL_CTL_ADD) {
        epoll_event ev{};
        ev.events = events;
        ev.data.fd = fd;
        return ::epoll_ctl(epoll_, op, fd, &ev) == 0;
    }

    void acceptAll() {
        for (;;) {
            // The listener is non-blocking, so the loop ends with EAGAIN once the queue is empty.
            // Stopping early on another error loses no queued connection, since the listener stays
            // readable.
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) std::perror("accept4");
                return;
            }
            // Without TCP_NODELAY the kernel could hold back a small frame until earlier data is
            // acknowledged, which would show up as latency.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // The kernel hands out the lowest free descriptor, so the table stays about as long as
            // the peak number of descriptors. Resizing can move the entries, hence the reference
            // to the client is taken only afterwards.
            if (clients_.size() <= std::size_t(fd)) clients_.resize(std::size_t(fd) + 1);
            if (!watch(fd, EPOLLIN)) {
                ::close(fd);
                continue;
            }
            Client& c = clients_[std::size_t(fd)];
            c = Client{};
            c.live = true;
            c.slot = live_.size();
            live_.push_back(fd);
        }
    }

    void readFrom(int fd, std::vector<char>& buffer) {
        // One read per client and pass keeps a busy sender from holding up the others; what does
        // not fit in the buffer waits in the socket for the next pass.
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return drop(fd);
        if (got < 0) return;
        Client& c = clients_[std::size_t(fd)];
        if (!c.live) return;
        c.in.append(buffer.data(), std::size_t(got));
        if (!c.open && !upgrade(fd)) return;
        const std::size_t used = frames(fd);
        // frames() may have dropped the client. Its entry is then reset, `open` is false and there
        // is no input left to trim.
        if (clients_[std::size_t(fd)].open) clients_[std::size_t(fd)].in.erase(0, used);
    }

    // Answers the upgrade request once its head is complete; false when the
    // client is not (yet) open.
    bool upgrade(int fd) {
        Client& c = clients_[std::size_t(fd)];
        const std::size_t end = c.in.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (c.in.size() > maxHead) drop(fd);
            return false;
        }
        // Keeps the CRLF of the last header line but not the blank line after it.
        const std::string_view key = headerValue(std::string_view(c.in).substr(0, end + 2), "sec-websocket-key");
        if (key.empty()) {
            (void)send(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            drop(fd);
            return false;
        }
        // The WebSocket handshake proves that the server understood the request by hashing the
        // client's key together with this fixed GUID.
        const auto digest = sha1(std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
        // `key` points into this string, so the digest has to be computed before the erase. Bytes
        // after the head stay: they are the client's first frames, and readFrom() goes on to parse
        // them.
        c.in.erase(0, end + 4);
        if (!send(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: " + base64(digest.data(), digest.size()) + "\r\n\r\n"))
            return false;
        // Set only after the 101 response is sent or queued, because sendBatch() writes to every
        // open client and a frame must not precede the response.
        c.open = true;
        return true;
    }

    // Takes the complete frames in the client's input: data frames join the
    // batch, control frames are answered. Returns the bytes used.
    std::size_t frames(int fd) {
        std::string& in = clients_[std::size_t(fd)].in;
        std::size_t at = 0;
        while (in.size() - at >= 2) {
            const auto* p = reinterpret_cast<const unsigned char*>(in.data() + at);
            const std::size_t left = in.size() - at;
            std::uint64_t length = p[1] & 0x7F;
            std::size_t head = 2;
            if (length == 126) {
                if (left < 4) break;
                // A 300-byte payload arrives as 126, 0x01, 0x2C: 1 << 8 | 44. With the 4-byte head
                // and the 4-byte mask key the frame takes 308 bytes.
                length = std::uint64_t{p[2]} << 8 | p[3];
                head = 4;
            } else if (length == 127) {
                if (left < 10) break;
                length = 0;
                for (int i = 2; i < 10; ++i) length = length << 8 | p[i];
                head = 10;
            }
            const bool masked = p[1] & 0x80;
            // Clients must mask their frames. The length limit has to come before the sum below,
            // which a 64-bit length close to the maximum would wrap round to a small number.
            if (!masked || length > maxPending) {
                drop(fd);
                return 0;
            }
            // An incomplete frame stays in the input, still masked, and is parsed again from its
            // first byte after the next read.
            if (left < head + 4 + length) break;
            const unsigned char* key = p + head;
            char* payload = in.data() + at + head + 4;
            // Unmasks in place, and only once the frame is complete: a second XOR over the same
            // bytes would mask them again.
            for (std::size_t i = 0; i < length; ++i) payload[i] = char(payload[i] ^ key[i & 3]);
            const std::uint8_t first = p[0];
            const std::string_view bytes(payload, std::size_t(length));
            at += head + 4 + std::size_t(length);
            switch (first & 0x0F) {
            // The first byte is passed on unchanged, so the receivers see the sender's own FIN bit
            // and opcode, and a fragmented message stays fragmented.
            case 0x0: case 0x1: case 0x2: appendFrame(batch_, first, bytes); break;
            case 0x9: {
                std::string pong;
                appendFrame(pong, 0x8A, bytes);
                // A failed send has already dropped the client and emptied `in`, so neither `in`
                // nor `at` may be used any further.
                if (!send(fd, pong)) return 0;
                break;
            }
            case 0xA: break;
            default: {  // close, or an opcode no one defined
                std::string close;
                // In a close frame the first two payload bytes are the status code; the reason
                // text after it is left out, and an empty payload gives an empty reply.
                appendFrame(close, 0x88, bytes.substr(0, 2));
                (void)send(fd, close);
                drop(fd);
                return 0;
            }
            }
        }
        return at;
    }

    void sendBatch() {
        // With live_ holding 5, 7, 9, a failed send to 5 leaves 9, 7. Position 0 no longer holds
        // 5, so i stays and 9 gets its batch too.
        for (std::size_t i = 0; i < live_.size();) {
            const int fd = live_[i];
            if (clients_[std::size_t(fd)].open) send(fd, batch_);
            // a failed send drops the client and moves the last one here
            if (i < live_.size() && live_[i] == fd) ++i;
        }
        batch_.clear();
    }

    // One send() of everything, after what is still waiting for this client.
    // False when the client had to be dropped.
    bool send(int fd, std::string_view bytes) {
        Client& c = clients_[std::size_t(fd)];
        // New bytes must queue behind the waiting ones; sending them directly would put them into
        // the middle of a frame that is only partly sent.
        if (!c.out.empty()) {
            if (c.out.size() + bytes.size() > maxPending) return drop(fd), false;
            c.out.append(bytes);
            return true;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error; the default SIGPIPE
        // would end the whole process.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno != EAGAIN && errno != EINTR) return drop(fd), false;
        const std::size_t done = sent < 0 ? 0 : std::size_t(sent);
        if (done == bytes.size()) return true;
        c.out.assign(bytes.substr(done));
        // EPOLLOUT is requested only while bytes are waiting. A socket with room is always
        // writable, so leaving it armed would make epoll_wait() return at once, over and over.
        c.writeArmed = watch(fd, EPOLLIN | EPOLLOUT, EPOLL_CTL_MOD);
        return true;
    }

    void flush(int fd) {
        Client& c = clients_[std::size_t(fd)];
        const ssize_t sent = ::send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno != EAGAIN && errno != EINTR) drop(fd);
            return;
        }
        c.out.erase(0, std::size_t(sent));
        // Back to input only. The flag stays set if the change fails, so it keeps matching what
        // epoll still reports.
        if (c.out.empty()) c.writeArmed = !watch(fd, EPOLLIN, EPOLL_CTL_MOD);
    }

    void drop(int fd) {
        Client& c = clients_[std::size_t(fd)];
        // Makes a second drop harmless: closing again could hit a new connection that was given
        // the same number.
        if (!c.live) return;
        ::close(fd);
        // The last client takes the freed place, so removal costs the same at any length. If the
        // dropped client is itself the last, it is written over itself and then popped.
        const int moved = live_.back();
        live_[c.slot] = moved;
        clients_[std::size_t(moved)].slot = c.slot;
        live_.pop_back();
        // Must come last, as `c.slot` is needed above. Views into the client's input are invalid
        // from here on.
        c = Client{};
    }

    const int listener_;
    const int epoll_;
    std::vector<Client> clients_;  // by descriptor
    std::vector<int> live_;        // accepted and not yet dropped
    // Unsent remainders are copied into each client's `out`, so this can be cleared as soon as
    // sendBatch() has gone round.
    std::string batch_;            // the frames of this pass, as every client gets them
};

int listenOn(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Lets a restarted server bind the port while connections of the previous run are still in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4096) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi() gives 0 for text that is no number, so that case ends in the usage message as well.
    const int port = argc == 2 ? std::atoi(argv[1]) : 0;
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "usage: floor PORT\n");
        return 2;
    }
    const int listener = listenOn(port);
    if (listener < 0) {
        std::perror("floor: listen");
        return 1;
    }
    // run() comes back only when setting up or waiting on epoll fails.
    return Floor(listener).run();
}
