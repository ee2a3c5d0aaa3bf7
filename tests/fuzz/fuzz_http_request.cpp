// One request head as a client sends it, taken the whole way the server
// takes it: the request-line check, the head parser (or the fixed reply for
// a head it refuses), then the route table with the server's two routes:
// the page file at "/" (conditional requests and byte ranges) and the
// WebSocket handshake at "/ws".
//
// Beyond "no crash", the reply must hold together: a status from 100 to
// 599, a body as long as its Content-Length, and a single byte range that
// is exactly the slice of the page it names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "http/parse_head.hpp"
#include "http/router.hpp"
#include "http/file_server.hpp"
#include "websocket/upgrader.hpp"
#include "require.hpp"

namespace {

// The page the file responder serves, with a fixed modification time so
// that date conditions in the corpus keep their meaning: Tue, 14 Nov 2023
// 22:13:20 GMT.
constexpr std::time_t kPageTime = 1700000000;
std::string page;
std::string pagePath;  // absolute: the working directory stays the caller's

// The reply as the handler left it: status, headers and body. Only the
// first status counts, as on a connection.
class ReplyRecorder : public ResponseWriter {
public:
    Headers& header() override { return headers_; }
    void writeHeader(int status) override { status_ = status_ ? status_ : status; }
    asio::awaitable<Result<void>> write(std::string_view data) override {
        writeHeader(200);
        body_ += data;
        co_return Result<void>{};
    }
    Result<HijackedConnection> hijack() override { return Error{"no connection to take"}; }

    int status() const { return status_; }
    const Headers& headers() const { return headers_; }
    const std::string& body() const { return body_; }

private:
    Headers headers_;
    int status_ = 0;
    std::string body_;
};

// The page in a fresh directory, made once per process.
void makePage() {
    char dir[] = "/tmp/fuzz-http-XXXXXX";
    require(mkdtemp(dir) != nullptr, "cannot make a directory for the page");
    pagePath = std::string(dir) + "/index.html";
    for (int i = 0; i < 1000; ++i) page.push_back(static_cast<char>('a' + i % 26));
    int fd = open(pagePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    require(fd >= 0 && write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size()),
            "cannot write the page");
    const timespec times[2] = {{kPageTime, 0}, {kPageTime, 0}};
    require(futimens(fd, times) == 0, "cannot set the page's time");
    close(fd);
    static std::string directory = dir;
    std::atexit([] {
        unlink(pagePath.c_str());
        rmdir(directory.c_str());
    });
}

const Router& routes() {
    static const Router router = [] {
        Router r;
        r.handle("/", [](ResponseWriter& w, Request& req) { return serveFile(w, req, pagePath); });
        r.handle("/ws", [](ResponseWriter& w, Request& req) -> asio::awaitable<void> {
            static const Upgrader upgrader;
            Result<std::shared_ptr<Conn>> conn = co_await upgrade(w, req, upgrader);
            require(!conn, "an upgrade without a connection to take succeeded");
        });
        return r;
    }();
    return router;
}

// The head: everything up to the first empty line; a head that never ends
// is ended here so that the parser always gets a whole one.
std::string headOf(std::string_view in) {
    std::size_t end = 0;
    for (std::size_t nl = in.find('\n'); nl != std::string_view::npos; nl = in.find('\n', end)) {
        std::string_view line = in.substr(end, nl - end);
        end = nl + 1;
        if (line.empty() || line == "\r") return std::string(in.substr(0, end));
    }
    return std::string(in) + "\r\n\r\n";
}

// "bytes FIRST-LAST/SIZE" -> the slice of the page it names.
void checkSingleRange(const ReplyRecorder& w) {
    std::string_view range = w.headers().value("Content-Range");
    unsigned long long first = 0, last = 0, size = 0;
    require(std::sscanf(std::string(range).c_str(), "bytes %llu-%llu/%llu", &first, &last, &size) == 3,
          "206 without a Content-Range");
    require(size == page.size() && first <= last && last < size, "Content-Range outside the page");
    require(w.body() == page.substr(first, last - first + 1), "206 body is not the range it names");
}

void checkReply(const Request& r, const ReplyRecorder& w) {
    require(w.status() >= 100 && w.status() <= 599, "status out of range");
    bool bodyless = r.method == "HEAD" || w.status() == 304 || w.status() < 200;
    if (auto length = w.headers().get("Content-Length"); length && !bodyless)
        require(std::to_string(w.body().size()) == *length, "body length differs from Content-Length");
    if (w.status() == 206 && r.method != "HEAD" && !w.headers().value("Content-Range").empty())
        checkSingleRange(w);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    makePage();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string head = headOf(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string_view firstLine = std::string_view(head).substr(0, head.find('\n'));
    if (!firstLine.empty() && firstLine.back() == '\r') firstLine.remove_suffix(1);
    if (firstLine.empty() || !requestLineOk(firstLine)) return 0;

    std::variant<ParsedHead, Rejection> parsed = parseHead(head);
    if (const Rejection* why = std::get_if<Rejection>(&parsed)) {
        require(fixedReply(*why).starts_with("HTTP/1.1 "), "fixed reply without a status line");
        return 0;
    }
    Request& request = std::get<ParsedHead>(parsed).request;
    request.remoteAddr = "192.0.2.1:49152";

    ReplyRecorder w;
    asio::io_context io;
    asio::co_spawn(io, routes().serve(w, request), [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    });
    io.run();
    checkReply(request, w);
    return 0;
}
