/*
 * Builds chat payloads around a marker whose letter is shared with forEachMarker().
 */
#include "markers.hpp"

namespace {
char letter = 'm';
}

char markerLetter() { return letter; }
void setMarkerLetter(char l) { letter = l; }

std::string chatPayload(std::int64_t seq, int bytes) {
    std::string payload = std::string("{\"text\":\"") + letter + std::to_string(seq) + "x";
    const std::size_t closing = 2;  // "}
    // For seq 7 and 50 bytes, 12 + 2 are taken, leaving 36 dots.
    if (payload.size() + closing < std::size_t(bytes)) payload.append(std::size_t(bytes) - payload.size() - closing, '.');
    payload += "\"}";
    return payload;
}
