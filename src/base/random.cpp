/*
 * Fills the span by calling getrandom until no byte is left, since a call may return fewer bytes
 * than asked or be interrupted.
 */
#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

Result<void> fillRandom(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{std::string("getrandom: ") + std::strerror(errno)};
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}
