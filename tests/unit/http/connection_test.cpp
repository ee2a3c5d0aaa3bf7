// The connection loop and the response writer, driven over real loopback
// sockets with handlers that do what the system's own handlers never do:
// long bodies, declared lengths, HEAD bodies, 304, hijacking, and failing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/log.hpp"
#include "http/connection.hpp"
#include "http/error_reply.hpp"

namespace {

using asio::ip::tcp;

// A server on 127.0.0.1 (any free port) running `router` on one event loop.
class Served : public ::testing::Test {
protected:
    // Call this after the routes are registered, as the router is used on the runner thread from
    // here on. The accept loop is spawned before the thread starts; with no work queued, run()
    // would return immediately.
    void start() {
        asio::co_spawn(io, acceptLoop(), asio::detached);
        runner = std::thread([this] { io.run(); });
    }

    // The thread must be joined before the members it uses are destroyed, and destroying a
    // joinable std::thread terminates the program. The check covers a set-up that stopped before
    // start().
    void TearDown() override {
        io.stop();
        if (runner.joinable()) runner.join();
    }

    // A blocking client connection that gives up reading after 5 s.
    int dial() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(acceptor.local_endpoint().port());
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function returning int.
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        return fd;
    }

    static void sendAll(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
            // peer into an error return; otherwise SIGPIPE would kill the test process.
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Everything until the server closes (or 5 s of silence).
    static std::string readAll(int fd) {
        std::string out;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // Zero means the server closed and a negative result includes the timeout; the caller
            // gets what had arrived in both cases.
            if (n <= 0) return out;
            out.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Reads until `out` ends with `suffix`.
    static std::string readUntil(int fd, std::string_view suffix) {
        std::string out;
        // Reading one byte at a time leaves whatever follows the suffix in the socket, so a second
        // reply is still there for the next call.
        char c;
        while (!out.ends_with(suffix) && ::recv(fd, &c, 1, 0) == 1) out.push_back(c);
        return out;
    }

    // One request on a fresh connection; the reply up to the close.
    std::string exchange(std::string_view request) {
        // The request has to make the server close, through "Connection: close" or HTTP/1.0, or
        // else readAll waits for the timeout.
        int fd = dial();
        sendAll(fd, request);
        std::string reply = readAll(fd);
        ::close(fd);
        return reply;
    }

    // Declared before io so that it outlives the suspended coroutines, which are destroyed along
    // with the context.
    Router router;
    asio::io_context io{1};
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::thread runner;

private:
    asio::awaitable<void> acceptLoop() {
        for (;;) {
            asio::error_code ec;
            // redirect_error stores a failure in ec instead of throwing it, and the loop then ends
            // quietly.
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            // Connections run as separate detached coroutines on the one thread, so an open
            // connection does not hold up the next accept.
            asio::co_spawn(io, serveConnection(std::move(socket), router), asio::detached);
        }
    }
};

// The blank line is kept, so the last header still ends in a line break and a search for
// "\r\nName: value\r\n" can match it. Both helpers expect a reply with a complete head.
std::string headOf(const std::string& reply) { return reply.substr(0, reply.find("\r\n\r\n") + 4); }
std::string bodyOf(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

// Undoes chunked coding: "3\r\nabc\r\n0\r\n\r\n" gives "abc". Broken framing appends a marker to
// the result, so the comparison in the test fails and shows where decoding stopped.
std::string dechunk(std::string_view body) {
    std::string out;
    for (;;) {
        std::size_t eol = body.find("\r\n");
        if (eol == std::string_view::npos) return out + "<truncated>";
        std::size_t size = std::stoul(std::string(body.substr(0, eol)), nullptr, 16);
        body.remove_prefix(eol + 2);
        // After the zero-size line just the closing line break may remain; a missing one or extra
        // bytes count as a bad end.
        if (size == 0) return body == "\r\n" ? out : out + "<bad end>";
        out.append(body.substr(0, size));
        if (body.substr(size, 2) != "\r\n") return out + "<bad chunk>";
        body.remove_prefix(size + 2);
    }
}

// A handler that writes `pieces` body pieces of `size` bytes, after setting
// the headers given in the request's X-Set header ("Name=Value").
asio::awaitable<void> writePieces(ResponseWriter& w, Request& r) {
    int pieces = std::stoi(std::string(r.headers.value("X-Pieces")));
    std::size_t size = std::stoul(std::string(r.headers.value("X-Size")));
    if (auto set = r.headers.get("X-Set")) {
        std::size_t eq = set->find('=');
        // Headers are set before writeHeader and the first write, while they can still go into the
        // head.
        w.header().set(set->substr(0, eq), set->substr(eq + 1));
    }
    if (auto status = r.headers.get("X-Status")) w.writeHeader(std::stoi(std::string(*status)));
    for (int i = 0; i < pieces; ++i) {
        // The letter changes with the piece (a, b, c and back to a after z), so lost or reordered
        // pieces show up in the body.
        Result<void> sent = co_await w.write(std::string(size, static_cast<char>('a' + i % 26)));
        // Stopping at the first failed write is what WritingPastTheDeclaredLengthFails relies on.
        if (!sent) co_return;
    }
}

// Lines passed in extra must end in "\r\n", because the blank line that closes the head is added
// right after them. "Connection: close" is sent each time so that exchange() sees the reply end.
std::string piecesRequest(std::string_view method, std::string_view version, int pieces, int size,
                          std::string_view extra = "") {
    std::string r = std::string(method) + " /p " + std::string(version) + "\r\nHost: h\r\nConnection: close\r\n";
    r += "X-Pieces: " + std::to_string(pieces) + "\r\nX-Size: " + std::to_string(size) + "\r\n";
    r += extra;
    return r + "\r\n";
}

// Repeats the letter rule of writePieces; the two have to change together.
std::string expectedPieces(int pieces, int size) {
    std::string out;
    for (int i = 0; i < pieces; ++i) out += std::string(static_cast<std::size_t>(size), static_cast<char>('a' + i % 26));
    return out;
}

class Bodies : public Served {
protected:
    void SetUp() override {
        // Requests for "/p" reach this handler too, since the route "/" also covers paths below
        // it.
        router.handle("/", writePieces);
        start();
    }
};

// Two pieces of 1024 make 2048 bytes, the largest body shown here that is still held back until
// its length is known. OneByteOverTheBufferIsChunked tests 2049.
TEST_F(Bodies, ShortBodyGetsContentLength) {
    std::string reply = exchange(piecesRequest("GET", "HTTP/1.1", 2, 1024));
    EXPECT_NE(headOf(reply).find("\r\nContent-Length: 2048\r\n"), std::string::npos) << headOf(reply);
    EXPECT_EQ(headOf(reply).find("Transfer-Encoding"), std::string::npos);
    EXPECT_EQ(bodyOf(reply), expectedPieces(2, 1024));
}

TEST_F(Bodies, EmptyBodyGetsContentLengthZero) {
    std::string reply = exchange(piecesRequest("GET", "HTTP/1.1", 0, 0));
    EXPECT_NE(headOf(reply).find("\r\nContent-Length: 0\r\n"), std::string::npos) << headOf(reply);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST_F(Bodies, LongBodyIsChunkedForHttp11) {
    std::string reply = exchange(piecesRequest("GET", "HTTP/1.1", 3, 1000));
    std::string head = headOf(reply);
    EXPECT_NE(head.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
    EXPECT_EQ(dechunk(bodyOf(reply)), expectedPieces(3, 1000));
}

// HTTP/1.0 has no chunked coding, so a body of unknown length can end only with the connection.
TEST_F(Bodies, LongBodyEndsWithTheConnectionForHttp10) {
    std::string reply = exchange(piecesRequest("GET", "HTTP/1.0", 3, 1000));
    std::string head = headOf(reply);
    EXPECT_TRUE(head.starts_with("HTTP/1.0 200 OK\r\n"));
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    EXPECT_EQ(bodyOf(reply), expectedPieces(3, 1000));
}

TEST_F(Bodies, LongBodyOnHttp10KeepAliveStillCloses) {
    std::string reply = exchange(piecesRequest("GET", "HTTP/1.0", 3, 1000, "Connection: keep-alive\r\n"));
    EXPECT_EQ(headOf(reply).find("keep-alive"), std::string::npos) << headOf(reply);
    EXPECT_EQ(bodyOf(reply), expectedPieces(3, 1000));
}

TEST_F(Bodies, OneByteOverTheBufferIsChunked) {
    std::string reply = exchange(piecesRequest("GET", "HTTP/1.1", 1, 2049));
    EXPECT_NE(headOf(reply).find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_EQ(dechunk(bodyOf(reply)), std::string(2049, 'a'));
}

TEST_F(Bodies, DeclaredLengthIsNotChunkedAndKeepsTheConnection) {
    int fd = dial();
    // Built by hand because piecesRequest would add "Connection: close", and this test needs the
    // connection to stay open.
    std::string request = "GET /p HTTP/1.1\r\nHost: h\r\nX-Pieces: 3\r\nX-Size: 1000\r\nX-Set: Content-Length=3000\r\n\r\n";
    // Both requests go out together; a second reply on the same socket shows that the first did
    // not close it.
    sendAll(fd, request + request);
    std::string first = readUntil(fd, expectedPieces(3, 1000));
    EXPECT_NE(first.find("\r\nContent-Length: 3000\r\n"), std::string::npos) << headOf(first);
    EXPECT_EQ(first.find("Transfer-Encoding"), std::string::npos);
    std::string second = readUntil(fd, expectedPieces(3, 1000));
    // Starting exactly at the status line also shows that nothing was sent after the first 3000
    // bytes.
    EXPECT_TRUE(second.starts_with("HTTP/1.1 200 OK\r\n"));
    ::close(fd);
}

TEST_F(Bodies, WritingPastTheDeclaredLengthFails) {
    // The first piece brings the total to 3 of 4 bytes. The second would make it 6, so it is
    // refused whole and not cut to the one byte that would fit.
    std::string reply = exchange(piecesRequest("GET", "HTTP/1.1", 2, 3, "X-Set: Content-Length=4\r\n"));
    // The second write would pass 4 bytes: it fails and the handler stops.
    EXPECT_EQ(bodyOf(reply), "aaa");
}

// Ten bytes fit the buffer, so their length is announced even though they are not sent. Three
// thousand do not fit, and the head then gives neither a length nor a coding. With nothing written
// there is no length either, unlike the "Content-Length: 0" that a GET gets.
TEST_F(Bodies, HeadCountsButDoesNotSendTheBody) {
    std::string shortReply = exchange(piecesRequest("HEAD", "HTTP/1.1", 1, 10));
    EXPECT_NE(shortReply.find("\r\nContent-Length: 10\r\n"), std::string::npos) << shortReply;
    EXPECT_EQ(bodyOf(shortReply), "");

    std::string longReply = exchange(piecesRequest("HEAD", "HTTP/1.1", 3, 1000));
    EXPECT_EQ(longReply.find("Content-Length"), std::string::npos) << longReply;
    EXPECT_EQ(longReply.find("Transfer-Encoding"), std::string::npos) << longReply;
    EXPECT_EQ(bodyOf(longReply), "");

    std::string emptyReply = exchange(piecesRequest("HEAD", "HTTP/1.1", 0, 0));
    EXPECT_EQ(emptyReply.find("Content-Length"), std::string::npos) << emptyReply;
}

// The handler sets a type and writes five bytes, so the test shows the writer removing both for a
// 304, while Date stays.
TEST_F(Bodies, NotModifiedHasNoLengthTypeOrBody) {
    std::string reply = exchange(piecesRequest("GET", "HTTP/1.1", 1, 5, "X-Set: Content-Type=text/html\r\nX-Status: 304\r\n"));
    std::string head = headOf(reply);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 304 Not Modified\r\n")) << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Type"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nDate: "), std::string::npos) << head;
    EXPECT_EQ(bodyOf(reply), "");
}

TEST(ResponseHeaders, LineBreaksInValuesBecomeSpaces) {
    // Checked through a handler that sets such a value.
    Router router;
    router.handle("/", [](ResponseWriter& w, Request&) -> asio::awaitable<void> {
        // The carriage return and the line feed become one space each, which is why the expected
        // value has two spaces after the a.
        w.header().set("X-A", "a\r\nInjected: 1");
        co_return;
    });
    asio::io_context io{1};
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();
    asio::co_spawn(io, serveConnection(std::move(server), router), asio::detached);
    // The request is short enough to wait in the socket buffer until the loop starts on the next
    // line. HTTP/1.0 without keep-alive makes the server close, and that ends the read loop below.
    asio::write(client, asio::buffer(std::string_view("GET / HTTP/1.0\r\n\r\n")));
    std::thread runner([&] { io.run(); });
    std::string reply;
    asio::error_code ec;
    char buf[1024];
    for (;;) {
        std::size_t n = client.read_some(asio::buffer(buf), ec);
        if (ec) break;
        reply.append(buf, n);
    }
    // No stop() is needed, as run() returns once the single connection's coroutine has finished.
    runner.join();
    EXPECT_NE(reply.find("\r\nX-A: a  Injected: 1\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("\r\nInjected"), std::string::npos) << reply;
}

// --- handler failures --------------------------------------------------------------

class Failures : public Served {
protected:
    void SetUp() override {
        // The log goes into a pipe the test can read. It is non-blocking so that logged() returns
        // when the pipe is empty instead of waiting for more.
        ASSERT_EQ(::pipe2(logPipe, O_NONBLOCK), 0);
        // Done before start(), so the descriptor does not change while the server thread may be
        // logging.
        setLogFd(logPipe[1]);
        router.handle("/", [](ResponseWriter& w, Request& r) -> asio::awaitable<void> {
            if (r.path == "/boom") {
                (void)co_await w.write("partial");
                // The seven bytes written before this are still in the response buffer, so the
                // client receives nothing of the reply.
                throw std::runtime_error("boom");
            }
            co_await sendPlainError(w, "fine", 200);
        });
        start();
    }
    void TearDown() override {
        // The server thread has to end first, then logging returns to stderr and only then is the
        // pipe closed; otherwise a late log line could go to a closed descriptor.
        Served::TearDown();
        setLogFd(2);
        ::close(logPipe[0]);
        ::close(logPipe[1]);
    }
    std::string logged() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(logPipe[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
    int logPipe[2] = {-1, -1};
};

TEST_F(Failures, PanicIsLoggedAndEndsOnlyItsConnection) {
    // This connection is opened before the failure and used again after it, to show that the
    // exception does not reach other connections.
    int idle = dial();
    sendAll(idle, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(readUntil(idle, "fine\n").starts_with("HTTP/1.1 200 OK\r\n"));

    int failing = dial();
    sendAll(failing, "GET /boom HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(readAll(failing), "");  // the reply is never completed
    ::close(failing);

    // The pipe is read once, without waiting, so the log line has to be written before the failing
    // connection closes.
    std::string log = logged();
    // The final part asks for at least one more character after the line with the message, so the
    // message alone is not enough.
    std::regex line(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: panic serving 127\.0\.0\.1:\d+: boom\n.+)");
    EXPECT_TRUE(std::regex_search(log, line)) << log;

    sendAll(idle, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(readUntil(idle, "fine\n").starts_with("HTTP/1.1 200 OK\r\n"));
    ::close(idle);
    // 17 is the length of the status line with its line break.
    EXPECT_EQ(exchange("GET / HTTP/1.0\r\n\r\n").substr(0, 17), "HTTP/1.0 200 OK\r\n");
}

// --- hijacking ---------------------------------------------------------------------

class Hijack : public Served {
protected:
    void SetUp() override {
        router.handle("/", [this](ResponseWriter& w, Request& r) -> asio::awaitable<void> {
            if (r.path == "/late") {
                // Sending the status starts the reply, and from then on hijack() must return an
                // error with a text.
                w.writeHeader(200);
                Result<HijackedConnection> refused = w.hijack();
                lateRefused = !refused.ok() && !refused.error().text.empty();
                co_return;
            }
            Result<HijackedConnection> taken = w.hijack();
            if (!taken) co_return;
            Result<void> after = co_await w.write("too late");
            // Stored before the reply is written, so the test sees it once the reply has arrived.
            writeAfterHijackFailed = !after;
            // buffered holds what was read from the socket past the end of the request head;
            // sending it back lets the test check that no byte was lost.
            std::string reply = "taken:" + taken->buffered;
            asio::error_code ec;
            co_await asio::async_write(taken->socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
            // The handler now owns the socket, and closing it is what ends the client's readAll.
            taken->socket.close(ec);
        });
        start();
    }
    // Set on the server's thread, read by the test after the reply came.
    std::atomic<bool> lateRefused{false};
    std::atomic<bool> writeAfterHijackFailed{false};
};

TEST_F(Hijack, HandsOverTheSocketAndTheBytesReadAhead) {
    int fd = dial();
    // The head and the extra bytes go out in one send, so the server can read "frame bytes"
    // together with the request.
    sendAll(fd, "GET /ws HTTP/1.1\r\nHost: h\r\n\r\nframe bytes");
    std::string got = readAll(fd);
    ::close(fd);
    EXPECT_EQ(got, "taken:frame bytes");
    EXPECT_TRUE(writeAfterHijackFailed);
}

TEST_F(Hijack, RefusedOnceTheReplyHasStarted) {
    std::string reply = exchange("GET /late HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_TRUE(lateRefused);
}

}  // namespace
