#include "http/conn_response.hpp"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <array>
#include <charconv>
#include <stdexcept>

#include "http/reply_date.hpp"
#include "http/status.hpp"
#include "http/syntax.hpp"

namespace {

bool bodyAllowedForStatus(int status) {
    return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

std::optional<std::int64_t> parseLength(std::string_view s) {
    std::int64_t n = 0;
    if (s.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size() || n < 0 || s.front() == '-') return std::nullopt;
    return n;
}

// A header line as a handler gave it, with line breaks in the value turned
// into spaces so a value can never start a line of its own.
void appendField(std::string& out, std::string_view name, std::string_view value) {
    out.append(name);
    out.append(": ");
    for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
    out.append("\r\n");
}

// The line that opens a chunk of `n` bytes.
std::string chunkHeader(std::size_t n) {
    std::array<char, 20> digits{};
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), n, 16);
    std::string line(digits.data(), end);
    line.append("\r\n");
    return line;
}

}  // namespace

ConnResponse::ConnResponse(asio::ip::tcp::socket& socket, ConnInput& in, RequestBody& body, const ParsedHead& head)
    : socket_(socket),
      in_(in),
      body_(body),
      req_(head.request),
      isHead_(head.request.method == "HEAD"),
      wantsClose_(head.wantsClose),
      wants10KeepAlive_(head.wants10KeepAlive),
      expectContinue_(head.expectContinue) {}

void ConnResponse::writeHeader(int status) {
    if (hijacked_ || status_ != 0) return;
    if (status < 100 || status > 999) throw std::invalid_argument("invalid status code " + std::to_string(status));
    status_ = status;
    fixed_ = headers_;
    if (std::string_view cl = fixed_.value("Content-Length"); !cl.empty()) {
        if (std::optional<std::int64_t> n = parseLength(cl))
            declaredLength_ = *n;
        else
            fixed_.remove("Content-Length");
    }
}

void ConnResponse::requestTooLarge() {
    closeAfter_ = true;
    if (status_ == 0) headers_.set("Connection", "close");
}

asio::awaitable<Result<void>> ConnResponse::write(std::string_view data) {
    if (hijacked_) co_return Error{"http: connection has been hijacked"};
    if (status_ == 0) writeHeader(200);
    if (data.empty()) co_return Result<void>{};
    if (!bodyAllowedForStatus(status_))
        co_return Error{"http: request method or response status code does not allow body"};
    if (declaredLength_ >= 0 && written_ + static_cast<std::int64_t>(data.size()) > declaredLength_)
        co_return Error{"http: wrote more than the declared Content-Length"};
    written_ += static_cast<std::int64_t>(data.size());
    if (failed_) co_return Error{failure_};

    if (headSent_) co_return co_await sendFrame(data);
    if (buffer_.size() + data.size() <= bufferedBodyBytes) {
        buffer_.append(data);
        co_return Result<void>{};
    }
    // Too long to hold back: the head goes out without a length of ours,
    // in one write with this piece of the body.
    std::string out = co_await makeHead(false);
    appendBody(out, buffer_);
    std::string().swap(buffer_);  // frees it; assigning would keep the allocation
    co_return co_await sendFrame(data, std::move(out));
}

asio::awaitable<void> ConnResponse::finish() {
    if (hijacked_) co_return;
    if (status_ == 0) writeHeader(200);
    std::string out;
    if (!headSent_) {
        out = co_await makeHead(true);
        appendBody(out, buffer_);
        std::string().swap(buffer_);  // frees it; assigning would keep the allocation
    }
    if (chunking_) out.append("0\r\n\r\n");
    if (!out.empty()) (void)co_await send(out);  // a failed send already marked the connection for closing
    if (declaredLength_ >= 0 && !isHead_ && bodyAllowedForStatus(status_) && written_ != declaredLength_)
        closeAfter_ = true;  // the peer would take what follows for the rest of the body
}

Result<HijackedConnection> ConnResponse::hijack() {
    if (hijacked_) return Error{"http: connection has been hijacked"};
    if (status_ != 0) return Error{"http: connection cannot be taken over after the reply has started"};
    asio::error_code ec;
    socket_.non_blocking(false, ec);  // the new owner gets the socket in its default mode
    hijacked_ = true;
    return HijackedConnection{std::move(socket_), in_.takeUnread()};
}

// Whether the connection stays open after this reply, and what the server
// says about it in "Connection". Drops a short unread request body.
asio::awaitable<void> ConnResponse::decideKeepAlive(bool hasLength, std::string& connection) {
    bool bodyOk = bodyAllowedForStatus(status_);
    if (wants10KeepAlive_ && (isHead_ || hasLength || !bodyOk)) {
        if (!fixed_.has("Connection")) connection = "keep-alive";
    } else if (!req_.atLeast11() || wantsClose_) {
        closeAfter_ = true;
    }
    if (hasToken(fixed_.values("Connection"), "close")) closeAfter_ = true;

    // "Expect: 100-continue" never answered: the body may still come (a
    // client may send it after a timeout), or may not; either way the next
    // bytes cannot be told apart from the next request.
    if (expectContinue_ && !body_.finished()) closeAfter_ = true;

    if (!closeAfter_ && !body_.finished()) {
        bool tooBig = !body_.chunked() && body_.remaining() >= maxDiscardBytes;
        if (!tooBig) {
            RequestBody::Drain drained = co_await body_.discard(maxDiscardBytes);
            switch (drained) {
                case RequestBody::Drain::Ended: break;
                case RequestBody::Drain::LimitReached: tooBig = true; break;
                case RequestBody::Drain::Failed: closeAfter_ = true; break;
            }
        }
        if (tooBig) {
            closeAfter_ = true;
            fixed_.remove("Connection");
            connection = "close";
        }
    }
}

asio::awaitable<std::string> ConnResponse::makeHead(bool handlerDone) {
    headSent_ = true;
    bool bodyOk = bodyAllowedForStatus(status_);

    // A finished handler whose whole body is still here gets its length,
    // even 0; not so a HEAD that wrote nothing (it may simply have skipped
    // the body), nor a status without a body.
    bool autoLength = handlerDone && bodyOk && !fixed_.has("Content-Length") && (!isHead_ || !buffer_.empty());
    bool hasLength = autoLength || declaredLength_ >= 0;

    std::string connection;
    co_await decideKeepAlive(hasLength, connection);

    if (!bodyOk) {
        fixed_.remove("Content-Length");
        if (status_ == 304) fixed_.remove("Content-Type");
    }
    fixed_.remove("Transfer-Encoding");  // the framing is the server's decision
    if (bodyOk && !isHead_ && !hasLength) {
        if (req_.atLeast11())
            chunking_ = true;
        else
            closeAfter_ = true;  // the end of the connection ends the body
    }
    if (closeAfter_ && !hasToken(fixed_.values("Connection"), "close")) {
        fixed_.remove("Connection");
        if (req_.atLeast11())
            connection = "close";
        else if (connection == "keep-alive")
            connection.clear();
    }

    std::string out = req_.atLeast11() ? "HTTP/1.1 " : "HTTP/1.0 ";
    out.append(std::to_string(status_));
    out.push_back(' ');
    std::string_view reason = reasonPhrase(status_);
    out.append(reason.empty() ? "status code " + std::to_string(status_) : std::string(reason));
    out.append("\r\n");
    for (const Headers::Field& f : fixed_.fields())
        if (isToken(f.name)) appendField(out, f.name, f.value);
    if (!connection.empty()) appendField(out, "Connection", connection);
    if (chunking_) appendField(out, "Transfer-Encoding", "chunked");
    if (!fixed_.has("Date")) appendField(out, "Date", replyDateNow());
    if (autoLength) appendField(out, "Content-Length", std::to_string(buffer_.size()));
    out.append("\r\n");
    co_return out;
}

void ConnResponse::appendBody(std::string& out, std::string_view data) const {
    if (isHead_ || data.empty()) return;
    if (!chunking_) {
        out.append(data);
        return;
    }
    out.append(chunkHeader(data.size()));
    out.append(data);
    out.append("\r\n");
}

// One body write, as a chunk or as it is, behind `head` (what must go
// out first: the reply's head, or nothing once that is out).
asio::awaitable<Result<void>> ConnResponse::sendFrame(std::string_view data, std::string head) {
    if (isHead_) data = {};
    if (!isHead_ && chunking_) {
        head.append(chunkHeader(data.size()));
        co_return co_await send(head, data, "\r\n");
    }
    if (head.empty() && data.empty()) co_return Result<void>{};
    co_return co_await send(head, data);
}

asio::awaitable<Result<void>> ConnResponse::send(std::string_view a, std::string_view b, std::string_view c) {
    if (failed_) co_return Error{failure_};
    std::array<asio::const_buffer, 3> buffers{asio::buffer(a), asio::buffer(b), asio::buffer(c)};
    asio::error_code ec;
    co_await asio::async_write(socket_, buffers, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        failed_ = true;
        closeAfter_ = true;
        failure_ = ec.message();
        co_return Error{failure_};
    }
    co_return Result<void>{};
}
