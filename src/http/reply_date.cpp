/*
 * Keeps the last date text per thread, so no lock is needed, and formats again whenever the
 * clock's second differs.
 */
#include "http/reply_date.hpp"

#include <ctime>
#include <string>

#include "http/http_date.hpp"

std::string_view replyDateNow() {
    thread_local std::time_t cachedSecond = -1;
    thread_local std::string text;
    std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        text = formatHttpDate(now);
        cachedSecond = now;
    }
    return text;
}
