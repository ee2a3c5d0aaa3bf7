#include "chat/recent_renderings.hpp"

namespace {

// What one kept rendering costs beyond its bytes: the shared string's
// header and control block, and its slot in the window.
constexpr std::size_t perRendering = 80;

}  // namespace

Rendering RecentRenderings::find(std::size_t index, const MessageTemplate& tmpl) const {
    if (madeWith_ != tmpl || index < first_ || index - first_ >= window_.size()) return nullptr;
    return window_[index - first_];
}

void RecentRenderings::add(std::size_t index, const Rendering& rendering, const MessageTemplate& tmpl) {
    const std::size_t next = first_ + window_.size();
    if (madeWith_ != tmpl || window_.empty() || index > next) {
        clear();
        madeWith_ = tmpl;
        first_ = index;
    } else if (index < next) {
        return;  // kept already, or older than the window
    }
    window_.push_back(rendering);
    bytes_ += cost(rendering);
    while (bytes_ > budget_ && !window_.empty()) popFront();
}

void RecentRenderings::dropBefore(std::size_t index) {
    while (!window_.empty() && first_ < index) popFront();
}

void RecentRenderings::popFront() {
    bytes_ -= cost(window_.front());
    window_.pop_front();
    ++first_;
}

std::size_t RecentRenderings::cost(const Rendering& rendering) { return rendering->capacity() + perRendering; }

void RecentRenderings::clear() {
    window_.clear();
    bytes_ = 0;
    madeWith_.reset();
}
