/*
 * Holds one path's bytes in a process-wide slot behind a mutex: keep() overwrites the slot after a
 * full read, and find() shares its bytes while the caller's stat result matches the recorded
 * identity.
 */
#include "http/kept_file.hpp"

#include <mutex>

namespace kept_file {
namespace {

struct Kept {
    std::string path;
    Identity identity;
    std::shared_ptr<const std::string> bytes;
};

// Taken for a compare and a pointer copy per request; every event loop
// serves the page, so the copy is shared rather than kept per thread.
std::mutex& keptLock() {
    static std::mutex lock;
    return lock;
}

Kept& kept() {
    static Kept k;
    return k;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::chrono::system_clock::time_point wallTime(const timespec& t) {
    // The cast is needed where the clock ticks more coarsely than nanoseconds; identity checks
    // compare the raw timespec instead.
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

}  // namespace

Identity Identity::of(const struct stat& st) {
    return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool Identity::operator==(const Identity& o) const {
    return device == o.device && inode == o.inode && size == o.size && sameTime(modified, o.modified) &&
           sameTime(changed, o.changed);
}

std::shared_ptr<const std::string> find(const std::string& path, const struct stat& st) {
    const Identity now = Identity::of(st);
    std::lock_guard guard(keptLock());
    const Kept& k = kept();
    if (!k.bytes || k.path != path || !(k.identity == now)) return nullptr;
    // Shared ownership keeps these bytes alive after the lock is released, even if keep() replaces
    // the slot meanwhile.
    return k.bytes;
}

void keep(const std::string& path, const struct stat& st, std::shared_ptr<const std::string> bytes,
          std::chrono::system_clock::time_point examinedAt) {
    // `bytes` must not be null. A length differing from st_size, say 480 read of 500, means the
    // file changed during the read.
    if (!S_ISREG(st.st_mode) || bytes->size() > maxBytes || bytes->size() != std::size_t(st.st_size)) return;
    // Changed at 10.0 s and examined at 10.4 s is refused, at 11.0 s accepted; a timestamp in the
    // future gives a negative age and is refused too.
    if (examinedAt - wallTime(st.st_ctim) < settled || examinedAt - wallTime(st.st_mtim) < settled) return;
    std::lock_guard guard(keptLock());
    kept() = Kept{path, Identity::of(st), std::move(bytes)};
}

}  // namespace kept_file
