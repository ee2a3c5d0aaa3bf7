// One descriptor held back for a read that must not fail when the process's
// descriptor table is full: the message template, read at every hub event,
// whose failure to open would end the process.
//
// The reserve is an open of /dev/null. A read that finds the table full
// lends it: the reserve is closed, so the read's own open gets the freed
// slot, and opened again once the read has closed its file. Every other
// descriptor the server makes while it serves (accepted connections, page
// files) is made through make(), which never runs while the slot is lent
// out, so nobody can take the slot in between. A make() costs one shared
// lock, uncontended but for the rare lend.
#pragma once

#include <pthread.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>

// A reader-writer lock under which a waiting writer goes before readers
// that come after it, so a lend waits only for the makes already running,
// however busy the others are. A lock that fails is a fault of the
// program (one thread locking twice) and ends the process with a panic.
class WriterFirstLock {
public:
    WriterFirstLock();
    ~WriterFirstLock();
    WriterFirstLock(const WriterFirstLock&) = delete;
    WriterFirstLock& operator=(const WriterFirstLock&) = delete;

    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

private:
    pthread_rwlock_t lock_;
};

class DescriptorReserve {
public:
    // Holds one descriptor from now on (if one can be had; else from the
    // first lend that finds one).
    DescriptorReserve();
    ~DescriptorReserve();
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;

    // The process's reserve, held from the first call on: call it before
    // anything can fill the table.
    static DescriptorReserve& process();

    // Runs `make`, a call that makes descriptors, at a moment when the
    // reserve's slot is not lent out; returns what it returns.
    template <class Make>
    decltype(auto) make(Make&& make) {
        std::shared_lock lock(mu_);
        return make();
    }

    // The same for a call that returns one descriptor or -1 with errno set
    // (open, openat, fcntl F_DUPFD): the descriptor, or the errno.
    struct Made {
        int fd;
        int err;  // 0 when fd >= 0

        // What a call just returned, with errno taken at once.
        static Made from(int fd) { return Made{fd, fd < 0 ? errno : 0}; }
    };
    template <class Make>
    Made makeDescriptor(Make&& fn) {
        return make([&] { return Made::from(fn()); });
    }

    // Runs `use` with the reserve closed, so that the one descriptor it
    // opens gets the reserve's slot however full the table is. `use` closes
    // that descriptor before it returns; the reserve is held again then.
    template <class Use>
    decltype(auto) lend(Use&& use) {
        std::unique_lock lock(mu_);
        release();
        HeldAgain heldAgain{*this};
        return use();
    }

private:
    struct HeldAgain {
        DescriptorReserve& reserve;
        ~HeldAgain() { reserve.hold(); }
    };

    void hold();
    void release();

    WriterFirstLock mu_;
    int held_ = -1;
};
