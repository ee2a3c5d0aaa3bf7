/*
 * Panics on failed pthread lock calls and keeps one spare descriptor open. During a lend,
 * release() and then hold() run under the exclusive lock, so held_ changes while no make() is
 * running.
 */
#include "base/descriptor_reserve.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/log.hpp"

namespace {

// The pthread calls return their error number instead of setting errno, so strerror gets `err`.
void check(int err, const char* call) {
    if (err != 0) panic(std::string(call) + ": " + std::strerror(err));
}

}  // namespace

WriterFirstLock::WriterFirstLock() {
    pthread_rwlockattr_t attr;
    check(pthread_rwlockattr_init(&attr), "pthread_rwlockattr_init");
    // With glibc's default kind, a steady stream of make() calls could starve a lend. Under this
    // kind a thread must not take the shared lock twice: a writer waiting in between would
    // deadlock it.
    check(pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP),
          "pthread_rwlockattr_setkind_np");
    check(pthread_rwlock_init(&lock_, &attr), "pthread_rwlock_init");
    pthread_rwlockattr_destroy(&attr);
}

WriterFirstLock::~WriterFirstLock() { pthread_rwlock_destroy(&lock_); }

void WriterFirstLock::lock() { check(pthread_rwlock_wrlock(&lock_), "pthread_rwlock_wrlock"); }
void WriterFirstLock::unlock() { check(pthread_rwlock_unlock(&lock_), "pthread_rwlock_unlock"); }
void WriterFirstLock::lock_shared() { check(pthread_rwlock_rdlock(&lock_), "pthread_rwlock_rdlock"); }
void WriterFirstLock::unlock_shared() { check(pthread_rwlock_unlock(&lock_), "pthread_rwlock_unlock"); }

DescriptorReserve::DescriptorReserve() { hold(); }

DescriptorReserve::~DescriptorReserve() { release(); }

DescriptorReserve& DescriptorReserve::process() {
    static DescriptorReserve reserve;
    return reserve;
}

void DescriptorReserve::hold() {
    // Fails on a table already full, or after a lend when something that
    // does not go through make() took the slot meanwhile; the next lend
    // tries again.
    if (held_ < 0) held_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void DescriptorReserve::release() {
    if (held_ >= 0) ::close(held_);
    // With -1 a second release() closes nothing, and hold() knows to open again.
    held_ = -1;
}
