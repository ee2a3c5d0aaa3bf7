# What a sitting needs, built and installed before it starts (outside the
# network namespace: apt and npm need the network).
#
#   build-bench/chat-server  Release build of the server, through CMake (or,
#                            for a commit, build-bench/commit-REV/build/chat-server
#                            from that commit's files in build-bench/commit-REV/source)
#   build-bench/loadgen      the load generator (bench/loadgen/*.cpp)
#   build-bench/loadgen-test the checks of its frame reader and markers
#   build-bench/floor        the epoll broadcast floor (bench/floor.cpp)
#   bench/node-peer/node_modules   the Node peer's packages, from its lock file

BENCH_BUILD="$ROOT/build-bench"
LOADGEN="$BENCH_BUILD/loadgen"
LOADGEN_TEST="$BENCH_BUILD/loadgen-test"
FLOOR="$BENCH_BUILD/floor"
# The server under test and the templates it is served with: the working
# tree's unless build_chat_server was given a commit.
CHAT_SERVER=${BENCH_CHAT_SERVER:-$BENCH_BUILD/chat-server}
TEMPLATES=${BENCH_TEMPLATES:-$ROOT/templates}
NODE_PEER="$ROOT/bench/node-peer"

# compile OUT SOURCE... (again only when a source, or a header beside one,
# is newer than OUT)
compile() {
    local out=$1; shift
    local dirs; dirs=$(dirname -- "$@" | sort -u)
    # shellcheck disable=SC2086  # one word per directory
    if [ -x "$out" ] && [ -z "$(find $dirs -maxdepth 1 \( -name '*.cpp' -o -name '*.hpp' \) -newer "$out")" ]; then
        return 0
    fi
    echo "compiling $(basename "$out")"
    g++ -O2 -std=c++20 -Wall -Wextra -Wpedantic -I "$ROOT/bench/loadgen" -o "$out" "$@"
}

build_probes() {
    ensure_packages g++ iproute2 util-linux
    mkdir -p "$BENCH_BUILD"
    compile "$LOADGEN" "$ROOT"/bench/loadgen/*.cpp
    compile "$LOADGEN_TEST" "$ROOT/bench/loadgen/test/frames_test.cpp" "$ROOT/bench/loadgen/ws_frames.cpp" \
        "$ROOT/bench/loadgen/markers.cpp"
    compile "$FLOOR" "$ROOT/bench/floor.cpp"
}

# build_chat_server [REV]: a commit's server is built from that commit's
# files alone, whatever the working tree holds meanwhile.
build_chat_server() {
    ensure_packages "${BUILD_PACKAGES[@]}"
    if [ -z "${1:-}" ]; then
        configure_and_build "$BENCH_BUILD" -DCMAKE_BUILD_TYPE=Release -- chat-server
        return
    fi
    local dir
    dir="$BENCH_BUILD/commit-$(git -C "$ROOT" rev-parse --short "$1")"
    rm -rf "$dir/source"
    mkdir -p "$dir/source"
    git -C "$ROOT" archive "$1" | tar -x -C "$dir/source"
    cmake -S "$dir/source" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    ninja -C "$dir/build" -j "$JOBS" chat-server
    CHAT_SERVER="$dir/build/chat-server"
    TEMPLATES="$dir/source/templates"
}

install_node_peer() {
    # Node may come from elsewhere than Debian's packages; those are only
    # the fallback when there is none.
    command -v node >/dev/null && command -v npm >/dev/null || ensure_packages nodejs npm
    if [ ! -d "$NODE_PEER/node_modules/ws" ] || [ "$NODE_PEER/package-lock.json" -nt "$NODE_PEER/node_modules" ]; then
        (cd "$NODE_PEER" && npm ci --no-audit --no-fund --loglevel=error)
    fi
}

install_measuring_tools() {
    ensure_packages gnuplot-nox nginx-light strace wrk
}
