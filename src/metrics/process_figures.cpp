/*
 * Gathers resident memory first and the descriptor counts second, stopping at the first failure,
 * so a caller gets all three figures or an error.
 */
#include "metrics/process_figures.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/descriptor_reserve.hpp"
#include "base/descriptor_use.hpp"

namespace {

// The second field of /proc/self/statm: resident pages.
Result<std::size_t> residentBytes() {
    DescriptorReserve::Made opened =
        DescriptorReserve::process().makeDescriptor([] { return ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC); });
    if (opened.fd < 0) return Error{std::string("/proc/self/statm: ") + std::strerror(opened.err)};
    char text[128];
    // One byte stays free for the terminator that sscanf needs.
    ssize_t n = ::read(opened.fd, text, sizeof text - 1);
    ::close(opened.fd);
    unsigned long long size = 0, resident = 0;
    if (n <= 0) return Error{"/proc/self/statm: unreadable"};
    text[n] = '\0';
    if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return Error{"/proc/self/statm: unexpected content"};
    // statm counts pages, so 2500 resident pages of 4096 bytes become 10240000.
    return std::size_t(resident) * std::size_t(::sysconf(_SC_PAGESIZE));
}

}  // namespace

Result<ProcessFigures> readProcessFigures() {
    auto resident = residentBytes();
    if (!resident) return resident.error();
    // The statm descriptor is closed by now, so it does not add itself to the count.
    auto use = countDescriptors();
    if (!use) return use.error();
    return ProcessFigures{.residentBytes = *resident, .openDescriptors = use->open, .maxDescriptors = use->limit};
}
