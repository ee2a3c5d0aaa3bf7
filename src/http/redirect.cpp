/*
 * Builds and sends a 301 whose target appears twice, in the Location header and in an HTML link.
 * redirectLocation makes the target ASCII first, and redirectBody then escapes that result for
 * HTML, so both places name the same address.
 */
#include "http/redirect.hpp"

#include "http/status.hpp"

namespace {

// Escapes only bytes from 0x80 up: the bytes c3 a9 become "%c3%a9". A "%" is copied as it is, so
// escapes already present are not escaped twice.
void appendHexEscapingHigh(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
            continue;
        }
        out.push_back('%');
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xf]);
    }
}

// Covers both places the location may land in, a quoted attribute or text: "/a?x=1&y=2" becomes
// "/a?x=1&amp;y=2".
std::string htmlEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            case '"': out.append("&#34;"); break;
            case '\'': out.append("&#39;"); break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string redirectLocation(std::string_view cleanPath, std::string_view rawQuery) {
    std::string out;
    appendHexEscapingHigh(out, cleanPath);
    if (!rawQuery.empty()) {
        out.push_back('?');
        appendHexEscapingHigh(out, rawQuery);
    }
    return out;
}

std::string redirectBody(std::string_view location) {
    std::string body = "<a href=\"";
    body.append(htmlEscape(location));
    body.append("\">");
    body.append(reasonPhrase(301));
    body.append("</a>.\n\n");
    return body;
}

asio::awaitable<void> sendRedirect(ResponseWriter& w, const Request& r, std::string_view location) {
    w.header().set("Location", location);
    bool get = r.method == "GET";
    // Headers must be set before writeHeader sends them. HEAD gets the same type as GET but no
    // body.
    if (get || r.method == "HEAD") w.header().set("Content-Type", "text/html; charset=utf-8");
    w.writeHeader(301);
    if (get) (void)co_await w.write(redirectBody(location));  // a failed write is the connection's concern
}
