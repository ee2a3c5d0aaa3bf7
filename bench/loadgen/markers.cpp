/*
 * Builds a small JSON message around a numbered marker, padding short ones but never cutting long
 * ones.
 */
#include "markers.hpp"

std::string chatPayload(std::int64_t seq, int bytes) {
    std::string payload = "{\"text\":\"m" + std::to_string(seq) + "x";
    const std::size_t closing = 2;  // "}
    if (payload.size() + closing < std::size_t(bytes)) payload.append(std::size_t(bytes) - payload.size() - closing, '.');
    payload += "\"}";
    return payload;
}
