// How full the process's descriptor table is.
#pragma once

#include <cstddef>

#include "base/result.hpp"

struct DescriptorUse {
    std::size_t open = 0;   // descriptors in use below the limit
    std::size_t limit = 0;  // the soft RLIMIT_NOFILE, as it is now

    bool operator==(const DescriptorUse&) const = default;
};

// Counts the descriptors in use now. The limit is read afresh, so one
// changed from outside counts at once. The count needs no descriptor of its
// own (poll(2) over every number below the limit, in slices: a number in no
// use answers POLLNVAL), so it works on a full table. Its time grows with
// the limit: some 15 microseconds per thousand, 0.3 ms at 20,000.
Result<DescriptorUse> countDescriptors();
