// RecentRenderings: the renderings of the newest history messages, kept for
// replays, within a fixed budget of bytes.
//
// A broadcast renders its message once for every recipient; keeping that
// rendering for ever would cost a long-running room a second copy of its
// whole history. Only the newest ones are kept, oldest dropped first once
// the budget is spent, and only as made with one template: a rendering made
// with an edited template's old version is of no use to anyone, so a new
// template starts the window afresh and lets the old one go. Replays render
// whatever falls outside the window again.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "chat/message_template.hpp"

class RecentRenderings {
public:
    explicit RecentRenderings(std::size_t budgetBytes) : budget_(budgetBytes) {}

    // The rendering of history message `index` made with `tmpl`, or null.
    Rendering find(std::size_t index, const MessageTemplate& tmpl) const;

    // Keeps the rendering of history message `index` made with `tmpl`: it
    // extends the window when it comes right after it, and starts a new one
    // when it is newer still (the messages between were never rendered),
    // made with another template, or the window is empty. An older one is
    // not kept.
    void add(std::size_t index, const Rendering& rendering, const MessageTemplate& tmpl);

    // Lets go of the renderings of messages before `index`: the history no
    // longer holds them.
    void dropBefore(std::size_t index);

    std::size_t bytes() const { return bytes_; }

private:
    static std::size_t cost(const Rendering& rendering);
    void popFront();
    void clear();

    const std::size_t budget_;
    std::optional<MessageTemplate> madeWith_;
    std::deque<Rendering> window_;  // history messages [first_, first_ + size)
    std::size_t first_ = 0;
    std::size_t bytes_ = 0;
};
