// Exposition: metrics written in the text format that Prometheus scrapes
// (version 0.0.4). Each metric family is its "# HELP" and "# TYPE" lines
// followed by its samples:
//   # HELP chat_participants Participants connected to this node.
//   # TYPE chat_participants gauge
//   chat_participants 3
// A family with labels gets its lines once (family()), then one sample per
// label set (sample()). Names are the caller's: they follow the format's
// conventions (base units, counters ending in _total) by choice, not
// checked here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "metrics/histogram.hpp"

// The Content-Type of the text.
inline constexpr std::string_view expositionContentType = "text/plain; version=0.0.4; charset=utf-8";

class Exposition {
public:
    // A family of one sample without labels.
    void counter(std::string_view name, std::string_view help, double value);
    void gauge(std::string_view name, std::string_view help, double value);

    // A family's HELP and TYPE ("counter", "gauge"), for samples to follow.
    void family(std::string_view name, std::string_view type, std::string_view help);
    // One sample of the family named last, with one label.
    void sample(std::string_view name, std::string_view label, std::string_view labelValue, double value);

    // A histogram: its buckets (le="..." up to "+Inf"), _sum and _count.
    void histogram(std::string_view name, std::string_view help, const Histogram::Snapshot& snap);

    const std::string& text() const { return text_; }

private:
    void value(double v);

    std::string text_;
};
