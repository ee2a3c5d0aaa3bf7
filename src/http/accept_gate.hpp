// Whether the accept loop takes new connections.
//
// Not while the descriptor table is within a margin of its limit: the
// connections the server already has still need descriptors now and then
// (a page file, the message template), and peers that merely connect must
// not take the last of them. The gate closes when the descriptors in use
// reach the limit less the margin and opens again once they are a further
// margin below that, so a table hovering at the line does not make it flap.
//
// A count costs time in proportion to the limit, so while open the gate
// asks for one only when the connections accepted since the last count
// could have brought the table to the line (descriptors closed meanwhile
// only widen the gap); while closed, at every look.
#pragma once

#include <cstddef>
#include <string>

#include "base/descriptor_use.hpp"

class AcceptGate {
public:
    enum class Change { none, closed, opened };

    // Descriptors kept free of new connections: a sixteenth of the limit,
    // at least 8 and at most 256.
    static std::size_t margin(std::size_t limit);

    bool isOpen() const { return open_; }

    // Whether the table must be counted before the next accept.
    bool needsCount() const;

    // Takes a count of the table (also after an accept failed for want of
    // a descriptor: a full table closes the gate).
    Change counted(DescriptorUse use);

    void accepted() { ++acceptedSinceCount_; }

private:
    bool open_ = true;
    bool everCounted_ = false;
    DescriptorUse last_;
    std::size_t acceptedSinceCount_ = 0;
};

// The log line of a change: "http: not accepting connections: 120 of 128
// descriptors in use", "http: accepting connections again: 111 of 128
// descriptors in use".
std::string gateChangeLine(AcceptGate::Change change, DescriptorUse use);
