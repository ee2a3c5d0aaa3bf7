/*
 * Queues waiting coroutines in a linked list whose nodes sit in their own frames; release() passes
 * the token to the front one by cancelling its timer.
 */
#include "websocket/write_token.hpp"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

asio::awaitable<bool> WriteToken::acquire(Clock::time_point deadline) {
    if (!held_) {
        held_ = true;
        co_return true;
    }
    // A free token is granted above even after the deadline; only waiting is refused.
    if (Clock::now() >= deadline) co_return false;

    auto executor = co_await asio::this_coro::executor;
    Waiter waiter{asio::steady_timer(executor, deadline)};
    waiter.prev = last_;
    (last_ ? last_->next : first_) = &waiter;
    last_ = &waiter;

    std::error_code ec;
    co_await waiter.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // The hand-over may have come just as the timer expired; it still counts.
    if (waiter.granted) co_return true;
    // The node dies with this frame, so it must leave the list first; on a hand-over release() has
    // already unlinked it.
    unlink(&waiter);
    co_return false;
}

void WriteToken::release() {
    if (Waiter* w = first_) {
        unlink(w);
        w->granted = true;  // the token passes straight on: it stays held
        w->timer.cancel();
        return;
    }
    held_ = false;
}

void WriteToken::unlink(Waiter* w) {
    (w->prev ? w->prev->next : first_) = w->next;
    (w->next ? w->next->prev : last_) = w->prev;
    w->prev = w->next = nullptr;
}
