// Preloaded into the server by the accept-failure test: the first
// FAIL_ACCEPTS calls of accept fail with ENFILE, as they do while the
// system's descriptor table is full; every later call is passed on.
// The server accepts on one thread only, so a plain counter will do.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>

static int failuresLeft = -1;

int accept(int fd, struct sockaddr* addr, socklen_t* len) {
    static int (*real)(int, struct sockaddr*, socklen_t*);
    if (!real) real = (int (*)(int, struct sockaddr*, socklen_t*))dlsym(RTLD_NEXT, "accept");
    if (failuresLeft < 0) {
        const char* n = getenv("FAIL_ACCEPTS");
        failuresLeft = n ? atoi(n) : 0;
    }
    if (failuresLeft > 0) {
        failuresLeft--;
        errno = ENFILE;
        return -1;
    }
    return real(fd, addr, len);
}
