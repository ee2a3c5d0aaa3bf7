/*
 * Scans the unread input line by line, asking for more bytes until an empty line, a bad first
 * line, the limit or a read error ends it.
 */
#include "http/head_reader.hpp"

#include <algorithm>
#include <string_view>

#include "http/parse_head.hpp"

asio::awaitable<HeadRead> readHead(ConnInput& in) {
    std::size_t lineStart = 0;   // where the line being looked at begins
    // After "GET / HTTP/1.1\r\nHo" lineStart is 16 and searchFrom 18: the next search skips "Ho",
    // yet the line is still cut from its start.
    std::size_t searchFrom = 0;  // bytes before this hold no line feed past lineStart
    bool firstLine = true;
    for (;;) {
        std::string_view buf = in.unread();
        std::string_view window = buf.substr(0, std::min(buf.size(), maxHeadBytes));
        for (;;) {
            std::size_t nl = window.find('\n', searchFrom);
            if (nl == std::string_view::npos) {
                searchFrom = window.size();
                break;
            }
            std::string_view line = window.substr(lineStart, nl - lineStart);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (firstLine) {
                if (line.empty() || !requestLineOk(line)) co_return HeadRead{HeadStatus::BadRequestLine};
                firstLine = false;
            } else if (line.empty()) {
                co_return HeadRead{HeadStatus::Complete, nl + 1};
            }
            lineStart = searchFrom = nl + 1;
        }
        // Checked before filling, so the amount requested below is always above zero.
        if (buf.size() >= maxHeadBytes) co_return HeadRead{HeadStatus::TooLarge};
        asio::error_code ec = co_await in.fill(maxHeadBytes - buf.size());
        if (ec) co_return HeadRead{HeadStatus::Closed};
    }
}
