/*
 * Composes complete replies as plain strings for requests that could not be read. fixedReply maps
 * each reason to a code and a detail, and the reply helpers join status line, headers and body.
 * The body has no declared length, so its end is marked only by closing the connection after it.
 */
#include "http/rejection.hpp"

#include <string_view>

#include "http/status.hpp"

namespace {

// The first line break ends the status line and the last two end the headers, so the body can
// follow directly.
constexpr std::string_view replyHeaders = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";

// "CODE REASON" or "CODE REASON: DETAIL": the status line after "HTTP/1.1 ",
// which is also the body of every fixed reply but the 501.
std::string statusText(int code, std::string_view detail) {
    std::string s = std::to_string(code);
    s.push_back(' ');
    s.append(reasonPhrase(code));
    if (!detail.empty()) {
        s.append(": ");
        s.append(detail);
    }
    return s;
}

std::string reply(int code, std::string_view detail, std::string_view body) {
    std::string out = "HTTP/1.1 ";
    out.append(statusText(code, detail));
    out.append(replyHeaders);
    out.append(body);
    return out;
}

// The body repeats the status text, detail included.
std::string reply(int code, std::string_view detail) { return reply(code, detail, statusText(code, detail)); }

}  // namespace

std::string fixedReply(Rejection why) {
    switch (why) {
        case Rejection::HeadTooLarge: return reply(431, "");
        // Passes its own body, since the status line carries no detail here.
        case Rejection::UnsupportedTransferEncoding: return reply(501, "", "Unsupported transfer encoding");
        case Rejection::BadRequest: return reply(400, "");
        case Rejection::MissingHost: return reply(400, "missing required Host header");
        case Rejection::MalformedHost: return reply(400, "malformed Host header");
        case Rejection::InvalidHeaderName: return reply(400, "invalid header name");
        case Rejection::InvalidHeaderValue: return reply(400, "invalid header value");
        case Rejection::UnsupportedVersion: return reply(505, "unsupported protocol version");
    }
    // Reached only by a value that is none of the enumerators.
    return reply(400, "");
}
