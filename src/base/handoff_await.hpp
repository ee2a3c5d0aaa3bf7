// The coroutine side of a capacity-0 queue: `co_await handoffPut(queue, item)`
// returns once the taker has the item. The coroutine is resumed through its
// own executor, never on the taker's thread.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/handoff.hpp"

namespace handoff_detail {

// The completion of a put: resumes the coroutine on its own executor. It
// must be copyable for std::function; the handler is not.
template <class Handler>
std::function<void()> resumeOnItsExecutor(Handler handler) {
    auto shared = std::make_shared<Handler>(std::move(handler));
    return [shared] {
        auto executor = asio::get_associated_executor(*shared);
        asio::post(executor, std::move(*shared));
    };
}

}  // namespace handoff_detail

template <class T>
asio::awaitable<void> handoffPut(Handoff<T>& queue, T item) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&queue](auto handler, T item) {
            queue.put(std::move(item), handoff_detail::resumeOnItsExecutor(std::move(handler)));
        },
        asio::use_awaitable, std::move(item));
}

// The same for a burst: every item of `items` is offered at once, in order,
// and the coroutine is resumed once the taker has the last of them.
template <class T>
asio::awaitable<void> handoffPutAll(Handoff<T>& queue, std::vector<T> items) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&queue](auto handler, std::vector<T> items) {
            queue.putAll(std::move(items), handoff_detail::resumeOnItsExecutor(std::move(handler)));
        },
        asio::use_awaitable, std::move(items));
}
