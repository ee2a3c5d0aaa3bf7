// FileIdentity: what stat() says of a file that must be unchanged for bytes
// read from it before to still be its contents: the device and inode, size,
// modification time and status-change time, to the nanosecond. Any edit,
// replacement, chmod or removal changes one of them. The status-change time
// cannot be set from user space, which makes it a safe witness where the
// modification time can be put back.
//
// Timestamps come from a coarse clock: two writes close together can leave
// the same times. An identity is therefore only trusted (`settled`) for a
// file whose last change is at least a second older than the moment it was
// examined; a file still being edited is read afresh every time.
#pragma once

#include <sys/stat.h>

#include <chrono>

struct FileIdentity {
    static constexpr std::chrono::seconds settleTime{1};

    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity of(const struct stat& st);
    bool operator==(const FileIdentity& o) const;

    // Whether the file `st` describes, examined at `examinedAt` (taken just
    // before the stat), had been left alone long enough to be trusted.
    static bool settled(const struct stat& st, std::chrono::system_clock::time_point examinedAt);
};
