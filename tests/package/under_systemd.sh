#!/usr/bin/env bash
# Runs the installed chat-server.service under systemd: boots systemd in a
# throw-away container over this machine's root (container_init.sh), starts
# the service there, and checks that its process carries the unit's sandbox
# and that it serves / and chats over /ws (serve_installed.py --running).
# Then puts it behind nginx with TLS as the README says, with the package's
# example site as it stands, and chats through that (--through-nginx).
#   tests/package/under_systemd.sh MARKER
# MARKER as for serve_installed.py. Needs root and the package installed.
# Exit status 77 when this machine cannot boot systemd in a container.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
marker=$1

skip() {
    echo "$*"
    [ -s "${launch_log:-}" ] && cat "$launch_log"
    exit 77
}
command -v /lib/systemd/systemd >/dev/null || skip "systemd is not installed"

# systemd in the container makes its own cgroups; they go under one of ours.
cgroup2=$(findmnt -t cgroup2 -n -o TARGET | head -n 1)
[ -n "$cgroup2" ] || skip "no cgroup2 hierarchy is mounted"
group=$cgroup2/chat-package-test.$$
mkdir "$group" || skip "cannot make a cgroup in $cgroup2"

# The launcher's own messages (and the container set-up's) are shown when
# the container does not come up.
launch_log=$(mktemp)
sh -c 'echo $$ >"$1/cgroup.procs" && exec unshare --pid --fork --mount --uts --ipc --net --cgroup "$2"' \
    _ "$group" "$here/container_init.sh" 2>"$launch_log" &
launcher=$!
init=""
cleanup() {
    # The container's init is PID 1 of its namespace: killing it ends all.
    [ -n "$init" ] && kill -KILL "$init"
    wait "$launcher"
    find "$group" -depth -type d -exec rmdir {} +
    rm -f "$launch_log"
}
trap cleanup EXIT

for _ in $(seq 50); do
    init=$(pgrep -P "$launcher")
    [ -n "$init" ] && break
    sleep 0.1
done
[ -n "$init" ] || skip "the container did not start"
in_container() { nsenter -t "$init" -a -r -w "$@"; }

# systemd answers once its manager socket is up; boot ends running or
# degraded (units that need a whole machine fail in a container).
state=""
for _ in $(seq 300); do
    state=$(in_container systemctl is-system-running 2>/dev/null)
    case "$state" in running | degraded) break ;; esac
    sleep 0.1
done
case "$state" in
    running | degraded) ;;
    *) skip "systemd did not finish booting in a container (state '$state')" ;;
esac

service_report() {
    in_container systemctl status chat-server.service --no-pager --lines=0
    in_container journalctl -u chat-server.service --no-pager -n 20 -q
}
if ! in_container systemctl start chat-server.service; then
    service_report
    exit 1
fi

# The sandbox as the kernel sees it: another user, no capabilities, no new
# privileges, a seccomp filter.
pid=$(in_container systemctl show -P MainPID chat-server.service)
if [ "${pid:-0}" = 0 ]; then
    echo "the service is not running"
    service_report
    exit 1
fi
status=$(in_container cat "/proc/$pid/status")
for want in 'NoNewPrivs:	1' 'Seccomp:	2' 'CapEff:	0000000000000000'; do
    grep -qF "$want" <<<"$status" || { echo "the service's process lacks '$want'"; service_report; exit 1; }
done
if grep -q '^Uid:	0	' <<<"$status"; then
    echo "the service runs as root"
    exit 1
fi

if ! in_container /usr/bin/python3 - --running "$marker" <"$here/serve_installed.py"; then
    service_report
    exit 1
fi

# The README's commands for nginx in front. nginx and ssl-cert are installed
# on this machine, whose root the container's is; Debian's self-signed
# certificate is made where the machine's install left it out. The
# container's nginx is not running yet, so it is started, not reloaded.
nginx_report() {
    in_container systemctl status nginx.service --no-pager --lines=0
    in_container journalctl -u nginx.service --no-pager -n 20 -q
}
in_container sh -c 'test -e /etc/ssl/private/ssl-cert-snakeoil.key || make-ssl-cert generate-default-snakeoil' ||
    exit 1
in_container cp /usr/share/doc/chat-server/examples/chat-server.conf /etc/nginx/sites-enabled/ || exit 1
if ! in_container systemctl restart nginx.service; then
    nginx_report
    exit 1
fi
if ! in_container /usr/bin/python3 - --through-nginx "$marker" <"$here/serve_installed.py"; then
    nginx_report
    service_report
    exit 1
fi
