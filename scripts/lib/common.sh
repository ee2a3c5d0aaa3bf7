# Shared by the scripts: the repo root, and installing missing Debian
# packages (with sudo when not root) so every script works on a fresh machine.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
JOBS=${JOBS:-$(nproc)}

# ensure_packages PKG... installs the packages that are not installed yet.
ensure_packages() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "installing: ${missing[*]}"
    if [ -z "${APT_UPDATED:-}" ]; then
        $sudo apt-get update -qq
        export APT_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# pkgconf: CMake finds hiredis through it, and builds chat-cluster only then.
BUILD_PACKAGES=(g++ cmake ninja-build libasio-dev libssl-dev libgtest-dev libgmock-dev libhiredis-dev pkgconf)

# configure_and_build DIR [CMAKE ARGS...] -- TARGETS...
configure_and_build() {
    local dir=$1; shift
    local args=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
    [ "${1:-}" = "--" ] && shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "${args[@]}" >/dev/null
    ninja -C "$dir" -j "$JOBS" "$@"
}
