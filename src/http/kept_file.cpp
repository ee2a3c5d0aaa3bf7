#include "http/kept_file.hpp"

#include <mutex>

namespace kept_file {
namespace {

struct Kept {
    std::string path;
    FileIdentity identity;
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

}  // namespace

std::shared_ptr<const std::string> find(const std::string& path, const struct stat& st) {
    const FileIdentity now = FileIdentity::of(st);
    std::lock_guard guard(keptLock());
    const Kept& k = kept();
    if (!k.bytes || k.path != path || !(k.identity == now)) return nullptr;
    return k.bytes;
}

void keep(const std::string& path, const struct stat& st, std::shared_ptr<const std::string> bytes,
          std::chrono::system_clock::time_point examinedAt) {
    if (!S_ISREG(st.st_mode) || bytes->size() > maxBytes || bytes->size() != std::size_t(st.st_size)) return;
    if (!FileIdentity::settled(st, examinedAt)) return;
    std::lock_guard guard(keptLock());
    kept() = Kept{path, FileIdentity::of(st), std::move(bytes)};
}

}  // namespace kept_file
