// FullTable: the process's descriptor table full for the life of the object.
// The soft limit drops to just above the highest descriptor open and every
// free number below it is filled with an open of /dev/null, so any further
// open fails with EMFILE. Afterwards the fillers are closed and the limit is
// what it was.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

class FullTable {
public:
    FullTable() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = static_cast<rlim_t>(highestOpen() + 4);
        setrlimit(RLIMIT_NOFILE, &low);
        for (;;) {
            int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            fillers_.push_back(fd);
        }
    }
    ~FullTable() {
        for (int fd : fillers_) ::close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    FullTable(const FullTable&) = delete;
    FullTable& operator=(const FullTable&) = delete;

    std::size_t limit() const { return static_cast<std::size_t>(saved_.rlim_cur); }

private:
    static int highestOpen() {
        int highest = 2;
        DIR* dir = opendir("/proc/self/fd");
        if (dir == nullptr) std::abort();
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            highest = std::max(highest, std::atoi(e->d_name));
        }
        closedir(dir);
        return highest;
    }

    rlimit saved_{};
    std::vector<int> fillers_;
};
