#!/usr/bin/env bash
# The Debian package from end to end: builds it (scripts/package), checks what
# it holds and declares, lints it, installs it with dpkg, verifies the
# installed units, reinstalls it over an operator's template edit, serves the
# chat from the installed files (directly, and as the sandboxed services under
# systemd in a throw-away container: chat-server, and two chat-cluster nodes
# on a Redis with a password), then removes and purges it. Needs root
# (or sudo) for dpkg and the namespaces; the servers run in namespaces of
# their own, so port 3000 on this machine is left alone.
#   tests/package/check.sh [BUILD_DIR]      BUILD_DIR defaults to build/
# Ends with "package: N passed, N failed"; exits non-zero on any failure.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"

dir=$(realpath -m "${1:-$ROOT/build}")
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

passed=0
failed=0
# check NAME COMMAND...: one check; its output is shown only when it fails or
# is skipped (status 77: the machine cannot run it).
check() {
    local name=$1 out status
    shift
    out=$("$@" 2>&1)
    status=$?
    case $status in
        0) passed=$((passed + 1)); echo "ok    $name" ;;
        77) echo "skip  $name" ;;
        *) failed=$((failed + 1)); echo "FAIL  $name" ;;
    esac
    [ "$status" -ne 0 ] && [ -n "$out" ] && printf '%s\n' "$out" | sed 's/^/      /'
    return 0
}
finish() {
    echo "package: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit
}

# --- build ---------------------------------------------------------------------

# man-db: systemd-analyze verify looks up the units' manual pages; nginx and
# ssl-cert: the service is put behind nginx as the README says; redis-server:
# the cluster nodes' room.
ensure_packages lintian systemd man-db nginx ssl-cert redis-server
build_log=$(mktemp)
trap 'rm -f "$build_log"' EXIT
build() {
    "$ROOT/scripts/package" "$dir" >"$build_log" 2>&1 && return 0
    tail -n 30 "$build_log"
    return 1
}
check "scripts/package builds the package" build
[ "$failed" -eq 0 ] || finish
deb=$(tail -n 1 "$build_log")
version=$(sed -n '1s/^chat-server (\([^)]*\)) .*/\1/p' "$ROOT/packaging/changelog")
arch=$(dpkg --print-architecture)
check "the package is BUILD_DIR/chat-server_${version}_${arch}.deb" \
    test "$deb" = "$dir/chat-server_${version}_${arch}.deb" -a -f "$deb"
[ "$failed" -eq 0 ] || finish

# --- what it declares and holds ------------------------------------------------

# expect_field FIELD REGEX: the control field matches the extended regex.
expect_field() {
    local value
    value=$(dpkg-deb -f "$deb" "$1") || return 1
    [[ $value =~ $2 ]] || { echo "$1: '$value'"; return 1; }
}
while read -r field regex; do
    check "control $field =~ $regex" expect_field "$field" "$regex"
done <<EOF
Package ^chat-server$
Version ^${version//./\\.}$
Architecture ^${arch}$
Depends (^|, )libc6 \(
Depends (^|, )libssl3 \(
Depends (^|, )libhiredis[0-9.]+ \(
EOF

# Every file with its mode and owner.
package_files() {
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $1, $2, $6 }' | sort
}
expected_files() {
    sort <<'EOF'
-rwxr-xr-x root/root /usr/bin/chat-server
-rwxr-xr-x root/root /usr/bin/chat-cluster
-rwxr-xr-x root/root /usr/libexec/chat-server/start-cluster-node
-rw-r--r-- root/root /etc/chat-server/templates/index.html
-rw-r--r-- root/root /etc/chat-server/templates/message.html
-rw-r--r-- root/root /etc/chat-server/cluster.conf
-rw-r--r-- root/root /lib/systemd/system/chat-server.service
-rw-r--r-- root/root /lib/systemd/system/chat-cluster@.service
-rw-r--r-- root/root /usr/share/doc/chat-server/README.md
-rw-r--r-- root/root /usr/share/doc/chat-server/deploy.md
-rw-r--r-- root/root /usr/share/doc/chat-server/scaling.md
-rw-r--r-- root/root /usr/share/doc/chat-server/changelog.gz
-rw-r--r-- root/root /usr/share/doc/chat-server/copyright
-rw-r--r-- root/root /usr/share/doc/chat-server/examples/chat-cluster.conf
-rw-r--r-- root/root /usr/share/doc/chat-server/examples/chat-server.conf
-rw-r--r-- root/root /usr/share/man/man1/chat-server.1.gz
-rw-r--r-- root/root /usr/share/man/man1/chat-cluster.1.gz
EOF
}
check "the package holds exactly the expected files" diff <(expected_files) <(package_files)

expected_conffiles() {
    printf '%s\n' /etc/chat-server/templates/index.html /etc/chat-server/templates/message.html \
        /etc/chat-server/cluster.conf
}
check "both templates and cluster.conf are conffiles" diff <(expected_conffiles) <(dpkg-deb -I "$deb" conffiles)
check "lintian finds no errors" lintian --fail-on error "$deb"

# --- installed ------------------------------------------------------------------

if dpkg-query -W chat-server >/dev/null 2>&1; then
    echo "FAIL  chat-server is already on this machine; this test installs and purges it: dpkg -P chat-server first"
    failed=$((failed + 1))
    finish
fi
trap 'rm -f "$build_log"; if dpkg-query -W chat-server >/dev/null 2>&1; then $sudo dpkg -P chat-server; fi' EXIT

check "dpkg -i installs it" $sudo dpkg -i "$deb"
check "dpkg registers both templates and cluster.conf as conffiles" \
    diff <(expected_conffiles) <(dpkg-query -W -f='${Conffiles}\n' chat-server | awk 'NF { print $1 }')

units=(/lib/systemd/system/chat-server.service /lib/systemd/system/chat-cluster@.service)
# quiet COMMAND...: succeeds and prints nothing (systemd-analyze verify only
# warns about unknown keys and bad values, with status 0).
quiet() {
    local out
    out=$("$@" 2>&1) && [ -z "$out" ] && return 0
    printf '%s\n' "$out"
    return 1
}
# exposure UNIT: systemd-analyze security's overall figure, 0.0-10.0.
exposure() {
    systemd-analyze security --offline=yes "$1" 2>&1 |
        sed -n 's/^→ Overall exposure level for .*: \([0-9.]*\) .*/\1/p'
}
# The nodes' sandbox is chat-server's: exposure no higher.
exposure_at_most_servers() {
    local cluster server
    cluster=$(exposure "${units[1]}")
    server=$(exposure "${units[0]}")
    echo "chat-cluster@: $cluster, chat-server: $server"
    [ -n "$cluster" ] && [ -n "$server" ] && awk -v c="$cluster" -v s="$server" 'BEGIN { exit !(c <= s) }'
}
if command -v systemd-analyze >/dev/null; then
    for unit in "${units[@]}"; do
        check "systemd-analyze verify has nothing to say about ${unit##*/}" quiet systemd-analyze verify "$unit"
        # Exposure is on a 0-100 scale here (shown as 0.0-10.0); both are at 12.
        check "${unit##*/}'s exposure (systemd-analyze security) is at most 1.5" \
            systemd-analyze security --offline=yes --threshold=15 "$unit"
    done
    check "chat-cluster@'s exposure is at most chat-server's" exposure_at_most_servers
else
    echo "skip  systemd-analyze is not installed: the unit is not verified"
fi

# An operator's edit of a template survives reinstalling the package, and the
# server renders through the edited file.
template=/etc/chat-server/templates/message.html
marker="edited-by-the-operator-$$ "
check "the operator edits the message template" $sudo sed -i "1s/^/$marker/" "$template"
reinstall_keeps_edit() { $sudo dpkg -i "$deb" </dev/null && grep -qF "$marker" "$template"; }
check "dpkg -i over the edit keeps it" reinstall_keeps_edit
check "the installed server serves / and chats over /ws from /etc/chat-server as nobody" \
    $sudo unshare -n sh -c 'ip link set lo up && exec /usr/bin/python3 "$0" "$1"' \
    "$ROOT/tests/package/serve_installed.py" "$marker"
check "the service runs sandboxed under systemd, serves the chat, and through nginx over TLS" \
    $sudo "$ROOT/tests/package/under_systemd.sh" "$marker"
check "two chat-cluster@ nodes run sandboxed under systemd, sign in to Redis, chat, one restarts; upgraded, removed" \
    $sudo "$ROOT/tests/package/cluster_under_systemd.sh" "$deb"

# --- removed ----------------------------------------------------------------------

remove_keeps_edit() {
    $sudo dpkg -r chat-server && ! test -e /usr/bin/chat-server && ! test -e /usr/bin/chat-cluster &&
        grep -qF "$marker" "$template"
}
purge_removes_config() { $sudo dpkg -P chat-server && ! test -e /etc/chat-server; }
check "dpkg -r removes the binaries and keeps the edited template" remove_keeps_edit
check "dpkg -P removes /etc/chat-server" purge_removes_config

finish
