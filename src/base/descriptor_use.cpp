#include "base/descriptor_use.hpp"

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

Result<DescriptorUse> countDescriptors() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return Error{std::string("getrlimit: ") + std::strerror(errno)};
    DescriptorUse use;
    use.limit = static_cast<std::size_t>(rl.rlim_cur);

    std::array<pollfd, 1024> slice;
    for (std::size_t first = 0; first < use.limit; first += slice.size()) {
        const std::size_t n = std::min(slice.size(), use.limit - first);
        for (std::size_t i = 0; i < n; ++i) slice[i] = pollfd{static_cast<int>(first + i), 0, 0};
        // No events asked for and no wait: only what every descriptor
        // reports anyway (POLLNVAL for a number in no use, POLLHUP, POLLERR).
        int ready;
        do ready = ::poll(slice.data(), n, 0);
        while (ready < 0 && errno == EINTR);
        if (ready < 0) return Error{std::string("poll: ") + std::strerror(errno)};
        use.open += static_cast<std::size_t>(
            std::count_if(slice.begin(), slice.begin() + n, [](const pollfd& p) { return !(p.revents & POLLNVAL); }));
    }
    return use;
}
