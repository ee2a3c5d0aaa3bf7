// The chat messages the generator sends and how it recognises them again.
//
// A message carries the marker "m<seq>x" (decimal seq) at the start of its
// text: letters and digits survive any HTML escaping a server applies, and
// nothing else in a rendered fragment (markup, a hexadecimal client id)
// reads as "m", digits, "x". A server may join several renderings into one
// WebSocket message, so every marker in a message counts.
//
// Another letter may take the place of "m" (--marker): generators that
// share one server, each with its own sender, then count only their own
// messages.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// The letter that begins a marker, "m" unless set (a lowercase letter that
// no rendered fragment puts before digits and an "x").
char markerLetter();
void setMarkerLetter(char letter);

// {"text":"m<seq>x...."}, padded with dots to `bytes` when it is shorter.
std::string chatPayload(std::int64_t seq, int bytes);

// Calls found(seq) for every marker in `message`, in order.
template <class Found>
void forEachMarker(std::string_view message, Found&& found) {
    const char* p = message.data();
    const char* end = p + message.size();
    const char letter = markerLetter();
    while (p < end) {
        const char* m = static_cast<const char*>(std::memchr(p, letter, std::size_t(end - p)));
        if (!m) return;
        const char* d = m + 1;
        std::int64_t seq = 0;
        while (d < end && *d >= '0' && *d <= '9' && d - m <= 18) seq = seq * 10 + (*d++ - '0');
        if (d > m + 1 && d < end && *d == 'x') {
            found(seq);
            p = d + 1;
        } else {
            p = m + 1;
        }
    }
}
