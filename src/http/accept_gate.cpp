/*
 * Each count handed to counted becomes the base to which needsCount adds later accepts, so a
 * caller that leaves out accepted() delays the next count.
 */
#include "http/accept_gate.hpp"

#include <algorithm>

namespace {

// Where the gate closes and where it opens again.
std::size_t closeLine(std::size_t limit) { return limit - std::min(limit, AcceptGate::margin(limit)); }
// The min keeps the unsigned subtraction from wrapping; limits up to 16 give 0.
std::size_t openLine(std::size_t limit) { return limit - std::min(limit, 2 * AcceptGate::margin(limit)); }

}  // namespace

std::size_t AcceptGate::margin(std::size_t limit) { return std::clamp<std::size_t>(limit / 16, 8, 256); }

bool AcceptGate::needsCount() const {
    // With 100 of 128 last counted, the 20th accept reaches 120 and forces a count.
    return !everCounted_ || !open_ || last_.open + acceptedSinceCount_ >= closeLine(last_.limit);
}

AcceptGate::Change AcceptGate::counted(DescriptorUse use) {
    everCounted_ = true;
    last_ = use;
    acceptedSinceCount_ = 0;
    if (open_ && use.open >= closeLine(use.limit)) {
        open_ = false;
        return Change::closed;
    }
    // At limit 128, counts from 113 to 119 leave the gate as it was.
    if (!open_ && use.open <= openLine(use.limit)) {
        open_ = true;
        return Change::opened;
    }
    return Change::none;
}

// Requires a real change: none would read as reopening.
std::string gateChangeLine(AcceptGate::Change change, DescriptorUse use) {
    std::string figures = std::to_string(use.open) + " of " + std::to_string(use.limit) + " descriptors in use";
    if (change == AcceptGate::Change::closed) return "http: not accepting connections: " + figures;
    return "http: accepting connections again: " + figures;
}
