/*
 * Builds the whole exposition by appending to one string, text_, which nothing here clears, so
 * output order is call order. family() writes the two header lines, and a sample is its name, an
 * optional label and then value(), which supplies the separating space, the number and the line
 * feed. A name appended without value() after it would run into the next line.
 */
#include "metrics/exposition.hpp"

#include <charconv>
#include <cmath>

namespace {

// HELP text escapes backslash and line feed; label values the double
// quote as well.
void appendEscaped(std::string& out, std::string_view text, bool quote) {
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '"' && quote) out += "\\\"";
        else out += c;
    }
}

}  // namespace

void Exposition::counter(std::string_view name, std::string_view help, double v) {
    family(name, "counter", help);
    text_.append(name);
    value(v);
}

void Exposition::gauge(std::string_view name, std::string_view help, double v) {
    family(name, "gauge", help);
    text_.append(name);
    value(v);
}

void Exposition::family(std::string_view name, std::string_view type, std::string_view help) {
    text_.append("# HELP ").append(name).append(" ");
    appendEscaped(text_, help, false);
    text_.append("\n# TYPE ").append(name).append(" ").append(type).append("\n");
}

void Exposition::sample(std::string_view name, std::string_view label, std::string_view labelValue, double v) {
    text_.append(name).append("{").append(label).append("=\"");
    appendEscaped(text_, labelValue, true);
    text_.append("\"}");
    value(v);
}

void Exposition::histogram(std::string_view name, std::string_view help, const Histogram::Snapshot& snap) {
    family(name, "histogram", help);
    const std::string bucket = std::string(name) + "_bucket";
    char bound[32];
    for (std::size_t i = 0; i < snap.bounds.size(); ++i) {
        auto end = std::to_chars(bound, bound + sizeof bound, snap.bounds[i]).ptr;
        // to_chars writes no terminator, so the label's length comes from the end pointer. The
        // counts are already cumulative: bounds 0.1 and 1 with observations 0.05, 0.5 and 3 give
        // 1, 2 and then 3 for +Inf.
        sample(bucket, "le", std::string_view(bound, end - bound), double(snap.atOrBelow[i]));
    }
    sample(bucket, "le", "+Inf", double(snap.count));
    text_.append(name).append("_sum");
    value(snap.sum);
    text_.append(name).append("_count");
    value(double(snap.count));
}

// " VALUE\n": integers without a fraction, others in the shortest form that
// reads back the same.
void Exposition::value(double v) {
    char digits[32];
    char* end;
    if (std::isnan(v)) {
        text_.append(" NaN\n");
        return;
    }
    if (std::isinf(v)) {
        text_.append(v > 0 ? " +Inf\n" : " -Inf\n");
        return;
    }
    // The 1e15 limit keeps the cast within int64 and the digits exact. It also spares whole
    // numbers the exponent form: 100000 stays "100000", where the shortest form would be "1e+05".
    if (v == std::trunc(v) && std::fabs(v) < 1e15) end = std::to_chars(digits, digits + sizeof digits, std::int64_t(v)).ptr;
    else end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    text_.append(" ").append(digits, end).append("\n");
}
