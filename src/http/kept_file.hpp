// KeptFile: the bytes of the file a path last named, kept in memory so that
// a file asked for again and again (the chat page) is not opened and read
// for every request.
//
// A kept copy is only handed out while a fresh stat() of the path shows the
// very file it was read from, unchanged: the same device and inode, size,
// modification time and status-change time, to the nanosecond. Any edit,
// replacement, chmod or removal changes one of them, so the next request
// reads the file afresh. The status-change time cannot be set from user
// space, which is what makes it a safe witness where the modification time
// can be put back.
//
// Timestamps come from a coarse clock: two writes close together can leave
// the same times. A copy is therefore only kept of a file whose last change
// is at least `settled` older than the moment it was examined; a file still
// being edited is read afresh every time until it has been left alone.
//
// One path is kept, for the whole process (any event loop may serve it). A
// file larger than `maxBytes` is never kept and is streamed as before; up to
// that size a file was always read whole before its first byte went out
// (the body buffer, http/file_body.hpp, holds it all), so reading it whole
// into a copy changes nothing a peer can see, even of a file that shrinks.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>

#include "http/file_body.hpp"

namespace kept_file {

constexpr std::size_t maxBytes = FileBody::kBufferSize;
constexpr std::chrono::seconds settled{1};

// What stat() says of a file that must be unchanged for its copy to hold.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static Identity of(const struct stat& st);
    bool operator==(const Identity& o) const;
};

// The copy of `path` if `st`, a fresh stat() of it, shows the file it was
// read from; null otherwise.
std::shared_ptr<const std::string> find(const std::string& path, const struct stat& st);

// Keeps `bytes`, read in full from the open file `st` describes (fstat, taken
// before the read), for the next requests for `path`, unless the file is too
// large or changed too recently (see above). `examinedAt` is the wall-clock
// time just before that fstat.
void keep(const std::string& path, const struct stat& st, std::shared_ptr<const std::string> bytes,
          std::chrono::system_clock::time_point examinedAt);

}  // namespace kept_file
