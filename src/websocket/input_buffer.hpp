// InputBuffer: bytes read from the peer and not yet parsed.
//
// The storage exists only while it holds something: an idle connection
// waits for readability with no buffer at all, takes one when bytes arrive,
// and gives it back once every byte has been parsed. That keeps the memory
// of thousands of quiet connections down to a pointer each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

class InputBuffer {
public:
    explicit InputBuffer(std::size_t capacity);

    std::size_t available() const { return end_ - pos_; }
    const unsigned char* data() const { return storage_.get() + pos_; }
    unsigned char* mutableData() { return storage_.get() + pos_; }
    void consume(std::size_t n) { pos_ = static_cast<std::uint16_t>(pos_ + n); }

    // Room to read into behind the unread bytes: takes the storage if there
    // is none and moves the unread bytes to the front.
    std::span<unsigned char> space();
    void commit(std::size_t n) { end_ = static_cast<std::uint16_t>(end_ + n); }

    // Gives the storage back when every byte has been parsed.
    void releaseIfEmpty();

    std::size_t capacity() const { return capacity_; }

private:
    std::unique_ptr<unsigned char[]> storage_;
    std::uint16_t pos_ = 0;
    std::uint16_t end_ = 0;
    std::uint16_t capacity_;
};
