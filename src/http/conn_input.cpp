#include "http/conn_input.hpp"

#include <algorithm>
#include <array>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace {

// One per event-loop thread: a read copies out of it before the coroutine
// can be suspended again, so the connections of one loop can share it.
thread_local std::array<char, ConnInput::scratchSize> scratch;

}  // namespace

asio::awaitable<asio::error_code> ConnInput::fill(std::size_t maxBytes) {
    maxBytes = std::min(maxBytes, scratch.size());
    for (;;) {
        asio::error_code ec;
        // Set once per connection: the flag is remembered, the call is not free.
        if (!socket_.non_blocking()) socket_.non_blocking(true, ec);
        if (ec) co_return ec;
        std::size_t n = socket_.read_some(asio::buffer(scratch.data(), maxBytes), ec);
        if (!ec) {
            // Drop the consumed prefix before growing, so the storage holds
            // only what is still unread.
            if (start_ > 0) {
                data_.erase(0, start_);
                start_ = 0;
            }
            std::size_t needed = data_.size() + n;
            if (needed > data_.capacity()) grow(std::max(needed, std::min(2 * data_.capacity(), growthCap_)));
            data_.append(scratch.data(), n);
            co_return ec;
        }
        if (ec != asio::error::would_block && ec != asio::error::try_again) co_return ec;
        co_await socket_.async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return ec;
    }
}

// A string's own growth would at least double its storage (reserve too);
// a fresh string of the chosen size keeps to the cap.
void ConnInput::grow(std::size_t capacity) {
    std::string grown;
    grown.reserve(capacity);
    grown.append(data_);
    data_.swap(grown);
}

std::string ConnInput::takeUnread() {
    std::string out(unread());
    freeStorage();
    return out;
}

// Swapping with an empty string is what really frees the buffer: assigning
// one would copy its (inline) contents into the existing allocation.
void ConnInput::freeStorage() {
    std::string().swap(data_);
    start_ = 0;
}

void ConnInput::release() {
    if (start_ == data_.size()) {
        freeStorage();
        return;
    }
    if (data_.capacity() > 2 * (data_.size() - start_) + scratchSize) {
        std::string rest(unread());
        data_.swap(rest);
        start_ = 0;
    }
}
