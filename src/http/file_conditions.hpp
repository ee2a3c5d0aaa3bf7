// The conditional request headers of a file reply, evaluated against the
// file's modification time in the order HTTP prescribes: If-Match (or else
// If-Unmodified-Since), If-None-Match (or else If-Modified-Since), and
// If-Range for whether a "Range" may be honoured.
//
// This server never sends an entity tag, so no tag a client sends can match;
// only "*" and dates can make a condition hold. The time is in whole
// seconds, or nothing when the file has no usable time (then date
// conditions are ignored).
#pragma once

#include <ctime>
#include <optional>

#include "http/request.hpp"

enum class Precondition {
    proceed,      // send the file (or its ranges)
    notModified,  // 304
    failed,       // 412
};

Precondition evaluatePreconditions(const Request& r, std::optional<std::time_t> modified);

// If-Modified-Since alone: true when the client's copy is current (304).
// A directory listing looks at nothing else.
bool notModifiedSince(const Request& r, std::optional<std::time_t> modified);

// Whether the request's "Range" may be used: no If-Range, or an If-Range
// date equal to the file's time. An entity tag, an unparsable value or any
// other date means the whole file.
bool rangeApplies(const Request& r, std::optional<std::time_t> modified);
