#include "websocket/input_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace {
// A control frame (14 header bytes at most, then up to 125 payload bytes,
// parsed after the header is consumed) must fit whole.
constexpr std::size_t minCapacity = 128;
constexpr std::size_t maxCapacity = 0xFFFF;
}  // namespace

InputBuffer::InputBuffer(std::size_t capacity)
    : capacity_(static_cast<std::uint16_t>(std::clamp(capacity, minCapacity, maxCapacity))) {}

std::span<unsigned char> InputBuffer::space() {
    if (!storage_) storage_ = std::make_unique_for_overwrite<unsigned char[]>(capacity_);
    if (pos_ > 0) {
        std::memmove(storage_.get(), storage_.get() + pos_, available());
        end_ = static_cast<std::uint16_t>(end_ - pos_);
        pos_ = 0;
    }
    return {storage_.get() + end_, static_cast<std::size_t>(capacity_ - end_)};
}

void InputBuffer::releaseIfEmpty() {
    if (available() != 0) return;
    storage_.reset();
    pos_ = end_ = 0;
}
