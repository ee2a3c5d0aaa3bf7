/*
 * Turns the raw head into a Request in stages that each stop at the first fault: cut into lines,
 * read the request line, collect the fields, settle the body length, then check version and
 * fields. The helpers write straight into the Request inside the result, so on a Rejection the
 * half-filled one is dropped. The order of the stages picks the reply a faulty head gets, so
 * moving a check changes what clients see.
 */
#include "http/parse_head.hpp"

#include <charconv>
#include <limits>

#include "http/request_target.hpp"
#include "http/syntax.hpp"

namespace {

// "HTTP/1.0", "HTTP/1.1", or "HTTP/" with one digit, a dot and one digit.
bool parseVersion(std::string_view v, int& major, int& minor) {
    // Indexes 5 to 7 are read only once the length is known to be 8. "HTTP/1.10" is nine bytes
    // long and fails here.
    if (v.size() != 8 || !v.starts_with("HTTP/") || v[6] != '.') return false;
    if (v[5] < '0' || v[5] > '9' || v[7] < '0' || v[7] > '9') return false;
    major = v[5] - '0';
    minor = v[7] - '0';
    return true;
}

// METHOD SP TARGET SP VERSION, fields split at the first two spaces.
bool parseRequestLine(std::string_view line, Request& r) {
    std::size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return false;
    std::size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return false;
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // Further spaces stay in the version: "GET /a b HTTP/1.1" leaves "b HTTP/1.1" here, which
    // parseVersion refuses.
    std::string_view version = line.substr(sp2 + 1);

    if (!isToken(method)) return false;
    // Any major digit passes here, so that "HTTP/2.0" gets the version reply from parseHead and
    // not a plain 400.
    if (!parseVersion(version, r.protoMajor, r.protoMinor)) return false;
    Result<RequestTarget> t = parseRequestTarget(target, method == "CONNECT");
    if (!t) return false;

    r.method = std::string(method);
    r.target = std::string(target);
    r.rawPath = std::move(t->rawPath);
    r.path = std::move(t->path);
    r.rawQuery = std::move(t->rawQuery);
    r.host = std::move(t->host);
    return true;
}

// Cuts the head into lines without their endings. The empty line that ends
// the head is not returned.
std::vector<std::string_view> splitLines(std::string_view head) {
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        std::size_t nl = head.find('\n');
        std::string_view line = head.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        lines.push_back(line);
        // A last line without a newline must end the loop here: npos + 1 wraps to 0, so nothing
        // would be cut off and the loop would never end.
        if (nl == std::string_view::npos) break;
        head.remove_prefix(nl + 1);
    }
    return lines;
}

// Header lines into fields. Only the shape of a line is checked here; names
// and values are validated after the framing headers (see the file header).
bool parseFieldLines(const std::vector<std::string_view>& lines, Headers& out) {
    std::vector<Headers::Field> fields;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.front() == ' ' || line.front() == '\t') {
            // A continuation right after the request line has no field to continue.
            if (fields.empty()) return false;
            std::string_view more = trimBlanks(line);
            std::string& value = fields.back().value;
            // A value "a" followed by the line "  b" becomes "a b"; a continuation of blanks alone
            // adds nothing.
            if (!more.empty()) {
                if (!value.empty()) value.push_back(' ');
                value.append(more);
            }
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return false;
        // Only the value is trimmed. A blank before the colon stays in the name for checkFields to
        // judge.
        fields.push_back({std::string(line.substr(0, colon)), std::string(trimBlanks(line.substr(colon + 1)))});
    }
    // Fields are added only now because a later continuation line can still extend the last one.
    for (const Headers::Field& f : fields) out.add(f.name, f.value);
    return true;
}

// A decimal number of at least one digit that fits in a signed 64-bit value.
std::optional<std::int64_t> parseContentLength(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // from_chars would accept a leading minus sign, so "-5" has to be stopped here. A number too
    // large, such as 9223372036854775808, is caught by its error code below.
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

// Body framing: chunked (HTTP/1.1 only) wins over Content-Length; several
// Content-Length lines must agree.
std::optional<Rejection> decideBodyLength(Request& r) {
    if (r.atLeast11()) {
        std::vector<std::string_view> te = r.headers.values("Transfer-Encoding");
        if (!te.empty()) {
            // Only a single field reading "chunked", in any case, is accepted. "gzip, chunked" or
            // two Transfer-Encoding fields are refused.
            if (te.size() != 1 || !equalFoldAscii(te.front(), "chunked")) return Rejection::UnsupportedTransferEncoding;
            // RequestBody takes a negative length to mean chunked. The Content-Length fields go,
            // so that the request does not show two different framings.
            r.contentLength = -1;
            r.headers.remove("Content-Length");
            return std::nullopt;
        }
    } else {
        r.headers.remove("Transfer-Encoding");  // HTTP/1.0 knows no transfer codings
    }

    std::vector<std::string_view> cl = r.headers.values("Content-Length");
    if (cl.empty()) {
        r.contentLength = 0;
        return std::nullopt;
    }
    // Values are compared as text, so "5" and "05" disagree although the numbers are equal.
    for (std::string_view v : cl)
        if (v != cl.front()) return Rejection::BadRequest;
    std::optional<std::int64_t> n = parseContentLength(cl.front());
    if (!n) return Rejection::BadRequest;
    r.contentLength = *n;
    return std::nullopt;
}

// Host comes before the other fields, so a bad Host is reported ahead of a bad name. HTTP/1.0 may
// leave Host out, but a Host it does send is still checked.
std::optional<Rejection> checkFields(const Request& r) {
    std::vector<std::string_view> hosts = r.headers.values("Host");
    if (r.atLeast11() && hosts.empty() && r.method != "CONNECT") return Rejection::MissingHost;
    if (hosts.size() == 1 && !isValidHostValue(hosts.front())) return Rejection::MalformedHost;
    for (const Headers::Field& f : r.headers.fields()) {
        if (!isToken(f.name)) return Rejection::InvalidHeaderName;
        if (!isFieldValue(f.value)) return Rejection::InvalidHeaderValue;
    }
    return std::nullopt;
}

}  // namespace

// Runs the parser that parseHead uses and throws the result away, so the early check and the full
// one cannot disagree.
bool requestLineOk(std::string_view line) {
    Request scratch;
    return parseRequestLine(line, scratch);
}

std::variant<ParsedHead, Rejection> parseHead(std::string_view head) {
    ParsedHead out;
    Request& r = out.request;

    std::vector<std::string_view> lines = splitLines(head);
    if (lines.empty() || !parseRequestLine(lines.front(), r)) return Rejection::BadRequest;
    if (!parseFieldLines(lines, r.headers)) return Rejection::BadRequest;

    std::vector<std::string_view> hosts = r.headers.values("Host");
    // A second Host is refused even if it repeats the first, so checkFields meets at most one.
    if (hosts.size() > 1) return Rejection::BadRequest;
    if (std::optional<Rejection> bad = decideBodyLength(r)) return *bad;
    // Comes after the framing checks: an "HTTP/2.0" head with a bad Content-Length gets 400, not
    // 505.
    if (r.protoMajor != 1) return Rejection::UnsupportedVersion;
    if (std::optional<Rejection> bad = checkFields(r)) return *bad;

    if (r.host.empty() && !hosts.empty()) r.host = std::string(hosts.front());

    std::string_view expect = r.headers.value("Expect");
    // A chunked body has length -1 and so counts as a body here. On HTTP/1.0, or without a body,
    // "100-continue" sets neither flag and is ignored.
    if (hasToken(expect, "100-continue"))
        out.expectContinue = r.atLeast11() && r.contentLength != 0;
    else if (!expect.empty())
        out.expectOther = true;

    std::vector<std::string_view> connection = r.headers.values("Connection");
    bool close = hasToken(connection, "close");
    bool keepAlive = hasToken(connection, "keep-alive");
    // HTTP/1.1 stays open unless told to close; HTTP/1.0 closes unless it asked for keep-alive and
    // did not also say close.
    out.wantsClose = r.atLeast11() ? close : (close || !keepAlive);
    out.wants10KeepAlive = !r.atLeast11() && keepAlive && !close;  // "close" wins
    return out;
}
