// loadgen: a swarm of WebSocket clients, in one thread, that measures a
// broadcast chat server. See modes.hpp for what each mode measures, and
// bench/README.md for how the benchmark suite uses it.
#include <sys/resource.h>

#include <cstdio>

#include "markers.hpp"
#include "modes.hpp"
#include "options.hpp"

namespace {

// One descriptor per client: take all the process may have.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::perror("loadgen: setrlimit");
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);
    setMarkerLetter(o.marker);
    raiseDescriptorLimit();
    if (o.mode == "fanout" || o.mode == "join") return runFanout(o);
    if (o.mode == "idle") return runIdle(o);
    return runReplay(o);
}
