/*
 * Tells passing accept errors from the rest, and computes and words the pause before a retry. Both
 * tests check the category before the number, which means an errno only there. Just the backoff
 * keeps state between calls.
 */
#include "http/accept_retry.hpp"

#include <asio/error.hpp>
#include <cerrno>

namespace {

// Asio reports errno values in a category of its own.
bool isErrno(const std::error_code& ec) {
    const std::error_category& category = ec.category();
    return category == asio::error::get_system_category() || category == std::system_category() ||
           category == std::generic_category();
}

}  // namespace

bool isDescriptorShortage(const std::error_code& ec) {
    return isErrno(ec) && (ec.value() == EMFILE || ec.value() == ENFILE);
}

bool isTemporaryAcceptError(const std::error_code& ec) {
    if (!isErrno(ec)) return false;
    switch (ec.value()) {
        case EINTR:
        case EAGAIN:
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ECONNABORTED:
        case ECONNRESET:
        case EPROTO:
        case ETIMEDOUT:
        case EPERM:  // a firewall rule refused the connection
            return true;
        default:
            return false;
    }
}

std::chrono::milliseconds AcceptBackoff::next() {
    using std::chrono::milliseconds;
    // Zero marks a fresh start and needs its own case, since doubling it would stay at zero.
    delay_ = delay_ == milliseconds::zero() ? milliseconds(5) : delay_ * 2;
    // The cap is stored, 1280 becoming 1000, so the doubling can't grow without bound.
    if (delay_ > milliseconds(1000)) delay_ = milliseconds(1000);
    return delay_;
}

std::string formatDelay(std::chrono::milliseconds d) {
    auto ms = d.count();
    // 2000 gives "2s", but 1500 stays "1500ms", so nothing is rounded away.
    if (ms >= 1000 && ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
    return std::to_string(ms) + "ms";
}
