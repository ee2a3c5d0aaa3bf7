// The coroutine side of a capacity-0 queue: `co_await handoffPut(queue, item)`
// returns once the taker has the item. The coroutine is resumed through its
// own executor, never on the taker's thread.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <utility>

#include "base/handoff.hpp"

template <class T>
asio::awaitable<void> handoffPut(Handoff<T>& queue, T item) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&queue](auto handler, T item) {
            using Handler = decltype(handler);
            // The completion must be copyable for std::function; the handler is not.
            auto shared = std::make_shared<Handler>(std::move(handler));
            queue.put(std::move(item), [shared] {
                auto executor = asio::get_associated_executor(*shared);
                asio::post(executor, std::move(*shared));
            });
        },
        asio::use_awaitable, std::move(item));
}
