# Boots systemd in a throw-away container over this machine's root
# (container_init.sh) for the checks that run installed units under it.
# Sourced; then:
#   boot_container     boots it, or exits 77 when this machine cannot
#   in_container CMD   runs CMD in it, as root
# The container, and the cgroup it runs in, go when the script exits.
# Needs root.

container_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

skip() {
    echo "$*"
    [ -s "${launch_log:-}" ] && cat "$launch_log"
    exit 77
}

in_container() { nsenter -t "$init" -a -r -w "$@"; }

boot_container() {
    command -v /lib/systemd/systemd >/dev/null || skip "systemd is not installed"

    # systemd in the container makes its own cgroups; they go under one of ours.
    local cgroup2
    cgroup2=$(findmnt -t cgroup2 -n -o TARGET | head -n 1)
    [ -n "$cgroup2" ] || skip "no cgroup2 hierarchy is mounted"
    group=$cgroup2/chat-package-test.$$
    mkdir "$group" || skip "cannot make a cgroup in $cgroup2"

    # The launcher's own messages (and the container set-up's) are shown when
    # the container does not come up.
    launch_log=$(mktemp)
    sh -c 'echo $$ >"$1/cgroup.procs" && exec unshare --pid --fork --mount --uts --ipc --net --cgroup "$2"' \
        _ "$group" "$container_dir/container_init.sh" 2>"$launch_log" &
    launcher=$!
    init=""
    trap end_container EXIT

    for _ in $(seq 50); do
        init=$(pgrep -P "$launcher")
        [ -n "$init" ] && break
        sleep 0.1
    done
    [ -n "$init" ] || skip "the container did not start"

    # systemd answers once its manager socket is up; boot ends running or
    # degraded (units that need a whole machine fail in a container).
    local state=""
    for _ in $(seq 300); do
        state=$(in_container systemctl is-system-running 2>/dev/null)
        case "$state" in running | degraded) break ;; esac
        sleep 0.1
    done
    case "$state" in
        running | degraded) ;;
        *) skip "systemd did not finish booting in a container (state '$state')" ;;
    esac
}

end_container() {
    # The container's init is PID 1 of its namespace: killing it ends all.
    [ -n "$init" ] && kill -KILL "$init"
    wait "$launcher"
    find "$group" -depth -type d -exec rmdir {} +
    rm -f "$launch_log"
}

# unit_report UNIT...: the units' state and their last lines in the journal.
unit_report() {
    local unit
    for unit in "$@"; do
        in_container systemctl status "$unit" --no-pager --lines=0
        in_container journalctl -u "$unit" --no-pager -n 20 -q
    done
}

# check_sandboxed UNIT: the unit's process carries its sandbox as the kernel
# sees it: another user, no capabilities, no new privileges, a seccomp
# filter.
check_sandboxed() {
    local pid status
    pid=$(in_container systemctl show -P MainPID "$1")
    if [ "${pid:-0}" = 0 ]; then
        echo "$1 is not running" >&2
        return 1
    fi
    status=$(in_container cat "/proc/$pid/status")
    for want in 'NoNewPrivs:	1' 'Seccomp:	2' 'CapEff:	0000000000000000'; do
        grep -qF "$want" <<<"$status" || { echo "$1's process lacks '$want'" >&2; return 1; }
    done
    if grep -q '^Uid:	0	' <<<"$status"; then
        echo "$1 runs as root" >&2
        return 1
    fi
}
