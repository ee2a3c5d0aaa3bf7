#include "http/http_date.hpp"

#include <array>
#include <cstdint>

namespace {

constexpr std::array<std::string_view, 7> kShortDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12). Works
// on the calendar alone, so neither the time zone nor the C library's idea
// of it is involved.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(std::int64_t y, int m) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

void appendNumber(std::string& out, std::int64_t n, int width) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    if (n < 0) out.push_back('-');
    for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back('0');
    out += digits;
}

// A left-to-right reader over the date text; every step consumes exactly
// what the form prescribes or fails.
class Cursor {
public:
    explicit Cursor(std::string_view s) : s_(s) {}

    bool literal(std::string_view lit) {
        if (s_.substr(0, lit.size()) != lit) return false;
        s_.remove_prefix(lit.size());
        return true;
    }

    // Exactly `width` decimal digits.
    bool digits(int width, int& out) {
        if (s_.size() < static_cast<std::size_t>(width)) return false;
        int v = 0;
        for (int i = 0; i < width; ++i) {
            const char c = s_[static_cast<std::size_t>(i)];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        s_.remove_prefix(static_cast<std::size_t>(width));
        out = v;
        return true;
    }

    template <std::size_t N>
    bool oneOf(const std::array<std::string_view, N>& names, int& index) {
        for (std::size_t i = 0; i < N; ++i)
            if (literal(names[i])) {
                index = static_cast<int>(i);
                return true;
            }
        return false;
    }

    bool atEnd() const { return s_.empty(); }

private:
    std::string_view s_;
};

struct Fields {
    std::int64_t year = 0;
    int month = 0;  // 1..12
    int day = 0;
    int hour = 0, minute = 0, second = 0;
};

// "HH:MM:SS"
bool timeOfDay(Cursor& c, Fields& f) {
    return c.digits(2, f.hour) && c.literal(":") && c.digits(2, f.minute) && c.literal(":") &&
           c.digits(2, f.second);
}

bool month(Cursor& c, Fields& f) {
    int index = 0;
    if (!c.oneOf(kMonths, index)) return false;
    f.month = index + 1;
    return true;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool imfFixdate(std::string_view text, Fields& f) {
    Cursor c(text);
    int weekday = 0, year = 0;
    if (!(c.oneOf(kShortDays, weekday) && c.literal(", ") && c.digits(2, f.day) && c.literal(" ") &&
          month(c, f) && c.literal(" ") && c.digits(4, year) && c.literal(" ") && timeOfDay(c, f) &&
          c.literal(" GMT") && c.atEnd()))
        return false;
    f.year = year;
    return true;
}

// "Sunday, 06-Nov-94 08:49:37 GMT": a two-digit year names 1969..2068,
// the usual reading that keeps it within fifty years or so of now.
bool rfc850(std::string_view text, Fields& f) {
    Cursor c(text);
    int weekday = 0, year = 0;
    if (!(c.oneOf(kLongDays, weekday) && c.literal(", ") && c.digits(2, f.day) && c.literal("-") &&
          month(c, f) && c.literal("-") && c.digits(2, year) && c.literal(" ") && timeOfDay(c, f) &&
          c.literal(" GMT") && c.atEnd()))
        return false;
    f.year = year >= 69 ? 1900 + year : 2000 + year;
    return true;
}

// "Sun Nov  6 08:49:37 1994": the day is two characters, a space before a
// single digit.
bool asctime(std::string_view text, Fields& f) {
    Cursor c(text);
    int weekday = 0, year = 0;
    if (!(c.oneOf(kShortDays, weekday) && c.literal(" ") && month(c, f) && c.literal(" ")))
        return false;
    if (c.literal(" ")) {
        if (!c.digits(1, f.day)) return false;
    } else if (!c.digits(2, f.day)) {
        return false;
    }
    if (!(c.literal(" ") && timeOfDay(c, f) && c.literal(" ") && c.digits(4, year) && c.atEnd()))
        return false;
    f.year = year;
    return true;
}

bool valid(const Fields& f) {
    return f.day >= 1 && f.day <= daysInMonth(f.year, f.month) && f.hour < 24 && f.minute < 60 &&
           f.second < 60;
}

}  // namespace

std::string formatHttpDate(std::time_t t) {
    // Split into whole days and the second of the day, rounding towards the
    // past so that times before 1970 come out right as well.
    const std::int64_t secs = static_cast<std::int64_t>(t);
    std::int64_t days = secs / 86400;
    std::int64_t rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Civil date from the day count (inverse of daysFromCivil).
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = yoe + era * 400 + (month <= 2);
    // 1970-01-01 was a Thursday.
    const int weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);

    std::string out;
    out.reserve(29);
    out += kShortDays[static_cast<std::size_t>(weekday)];
    out += ", ";
    appendNumber(out, day, 2);
    out += ' ';
    out += kMonths[static_cast<std::size_t>(month - 1)];
    out += ' ';
    appendNumber(out, year, 4);
    out += ' ';
    appendNumber(out, rem / 3600, 2);
    out += ':';
    appendNumber(out, rem / 60 % 60, 2);
    out += ':';
    appendNumber(out, rem % 60, 2);
    out += " GMT";
    return out;
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
    Fields f;
    if (!imfFixdate(text, f) && !rfc850(text, f) && !asctime(text, f)) return std::nullopt;
    if (!valid(f)) return std::nullopt;
    // The day name is redundant with the date; like most servers this one
    // does not reject a date whose day name disagrees.
    const std::int64_t secs =
        daysFromCivil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
    return static_cast<std::time_t>(secs);
}
