/*
 * Builds and compares file snapshots from stat() results, and judges whether their timestamps are
 * old enough to rely on.
 */
#include "base/file_identity.hpp"

namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::chrono::system_clock::time_point wallTime(const timespec& t) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool FileIdentity::operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && sameTime(modified, o.modified) &&
           sameTime(changed, o.changed);
}

bool FileIdentity::settled(const struct stat& st, std::chrono::system_clock::time_point examinedAt) {
    // Both times must pass: examined at 10.0 s, a change at 9.2 s is 0.8 s old and not settled. A
    // timestamp in the future gives a negative age, so it fails too.
    return examinedAt - wallTime(st.st_ctim) >= settleTime && examinedAt - wallTime(st.st_mtim) >= settleTime;
}
