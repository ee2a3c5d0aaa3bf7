#!/usr/bin/env bash
# Runs the installed chat-cluster@.service under systemd, in a throw-away
# container over this machine's root (container.sh), as docs/deploy.md says:
#   - with a Redis that wants no password and no credentials file, a node
#     starts and chats;
#   - with a Redis that wants one, and the nodes' ACL user of the guide, the
#     credentials in /etc/chat-server/redis-auth (root's, mode 0600), two
#     nodes on this machine: "a" as cluster.conf says, with its commented
#     entries for metrics, a history bound and the log put to use, "b" on
#     ports of its own in cluster-b.conf. A node refused by Redis comes up
#     on its own once the credentials are right. Each runs sandboxed, signs
#     in with systemd's copy of the credentials, and the two chat with each
#     other; b is restarted and a keeps its participants
#     (cluster_installed.py pair);
#   - a node whose settings name a sentinel (with a password) rather than
#     Redis follows the primary it names, with both credentials;
#   - installing the package DEB again restarts both nodes (now with the
#     sentinels' credentials on the machine, which they do not take),
#     removing it stops them, and purging it leaves no node enabled and
#     keeps the operator's own files.
#   tests/package/cluster_under_systemd.sh DEB
# Needs root and DEB installed; redis-server on this machine.
# Exit status 77 when this machine cannot boot systemd in a container.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/container.sh"
deb=$(realpath "$1")

[ -x /usr/bin/redis-server ] || skip "redis-server is not installed"
boot_container

# start_redis UNIT PORT [CONFIG LINE...]: a redis-server of the test's own,
# empty, in memory; systemd-run returns once it is ready.
start_redis() {
    local unit=$1 port=$2
    shift 2
    in_container sh -c 'printf "%s\n" "$@" >"/run/$0.conf"' "$unit" \
        "port $port" "bind 127.0.0.1" 'save ""' "appendonly no" "$@" || return 1
    in_container systemd-run --quiet --unit="$unit" -p Type=notify \
        /usr/bin/redis-server "/run/$unit.conf" --supervised systemd --daemonize no ||
        { unit_report "$unit"; return 1; }
}
# cmdline UNIT: the command line of the unit's process, one argument a line.
cmdline() {
    in_container sh -c 'tr "\0" "\n" </proc/$(systemctl show -P MainPID "$1")/cmdline' _ "$1"
}
in_container_py() { in_container /usr/bin/python3 - "$@" <"$here/cluster_installed.py"; }

# --- a Redis without a password, no credentials file --------------------------

start_redis chat-test-redis-open.service 6380 || exit 1
in_container test ! -e /etc/chat-server/redis-auth || { echo "/etc/chat-server/redis-auth exists"; exit 1; }
in_container sh -c 'printf "%s\n" "REDIS=--redis 127.0.0.1:6380" "LISTEN=--listen :3003" \
    >/etc/chat-server/cluster-open.conf' || exit 1
open=chat-cluster@open.service
if ! in_container systemctl start "$open"; then
    unit_report "$open"
    exit 1
fi
check_sandboxed "$open" || { unit_report "$open"; exit 1; }
if cmdline "$open" | grep -qx -- --redis-auth-file; then
    echo "$open was given credentials without a credentials file:"
    cmdline "$open"
    exit 1
fi
in_container_py solo 3003 || { unit_report "$open"; exit 1; }
in_container systemctl stop "$open" || exit 1

# --- a Redis with a password, two nodes ----------------------------------------

# The nodes' user as the guide has it: the first for one Redis, the second
# for Redis with Sentinel.
password=node-$$-$RANDOM
# guide_acl N: the guide's Nth line for the nodes' user, with the test's password.
guide_acl() {
    local acl
    acl=$(grep -o 'user chat on >NODE-PASSWORD .*' "$here/../../docs/deploy.md" | sed -n "$1p")
    [ -n "$acl" ] || { echo "docs/deploy.md has no line $1 for the nodes' user" >&2; return 1; }
    echo "${acl/NODE-PASSWORD/$password}"
}
acl=$(guide_acl 1) || exit 1
start_redis chat-test-redis.service 6379 "requirepass admin-$password" "$acl" || exit 1
# write_credentials PASSWORD: the guide's command.
write_credentials() {
    in_container sh -c 'echo "chat $1" | install -m 600 /dev/stdin /etc/chat-server/redis-auth' _ "$1"
}
# journal_has UNIT TEXT [SECONDS]: waits until the unit's journal holds TEXT.
journal_has() {
    for _ in $(seq $((${3:-10} * 10))); do
        in_container journalctl -u "$1" -q --no-pager | grep -qF -- "$2" && return 0
        sleep 0.1
    done
    echo "$1 did not log '$2' within ${3:-10} s"
    unit_report "$1"
    return 1
}

# The operator's settings, from the commented entries of cluster.conf: the
# metrics listener as shipped, the newest 2 messages, no texts in the log;
# b on ports of its own.
in_container sed -i -e 's/^#\(METRICS=\)/\1/' -e 's/^#HISTORY_LIMIT=.*/HISTORY_LIMIT=--history-limit 2/' \
    -e 's/^#LOG_TEXTS=.*/LOG_TEXTS=--log-texts no/' /etc/chat-server/cluster.conf || exit 1
for setting in "METRICS=--metrics 127.0.0.1:9301" "HISTORY_LIMIT=--history-limit 2" "LOG_TEXTS=--log-texts no"; do
    in_container grep -qxF "$setting" /etc/chat-server/cluster.conf ||
        { echo "cluster.conf has no entry to make '$setting' of"; exit 1; }
done
in_container sh -c 'printf "%s\n" "LISTEN=--listen :3002" "METRICS=--metrics 127.0.0.1:9302" \
    >/etc/chat-server/cluster-b.conf' || exit 1

# A node refused by Redis ends, and systemd keeps starting it again until
# the credentials are right, without anyone's help.
write_credentials "wrong-$password" || exit 1
in_container systemctl start chat-cluster@a.service || { unit_report chat-cluster@a.service; exit 1; }
journal_has chat-cluster@a.service "cannot sign in to 127.0.0.1:6379: WRONGPASS" || exit 1
write_credentials "$password" || exit 1
journal_has chat-cluster@a.service "subscriber connected to 127.0.0.1:6379" 15 || exit 1

nodes=(chat-cluster@a.service chat-cluster@b.service)
if ! in_container systemctl enable --quiet --now "${nodes[@]}"; then
    unit_report "${nodes[@]}"
    exit 1
fi
for node in "${nodes[@]}"; do
    check_sandboxed "$node" || { unit_report "$node"; exit 1; }
    credential=/run/credentials/$node/redis-auth
    if ! cmdline "$node" | grep -qxF -- "$credential"; then
        echo "$node was not given its credential $credential:"
        cmdline "$node"
        exit 1
    fi
done

if ! in_container_py pair 3001:9301 3002:9302 chat-cluster@b.service; then
    unit_report "${nodes[@]}" chat-test-redis.service
    exit 1
fi
for node in "${nodes[@]}"; do
    values=$(in_container journalctl -u "$node" -q --no-pager -o cat | grep -o 'value: .*')
    if ! grep -q '^value: ([0-9]* bytes)$' <<<"$values" || grep -qv '^value: ([0-9]* bytes)$' <<<"$values"; then
        echo "$node logged messages' texts under LOG_TEXTS=--log-texts no:"
        printf '%s\n' "$values"
        exit 1
    fi
done

# --- a node that follows Sentinel ----------------------------------------------

# A Redis, and a sentinel that names it as the primary of "room" and wants a
# password; the node's settings name no Redis but the sentinel, the master's
# name and no replicas, and its credentials for the sentinel come as for
# Redis.
acl=$(guide_acl 2) || exit 1
start_redis chat-test-redis-primary.service 6381 "requirepass admin-$password" "$acl" || exit 1
in_container sh -c 'printf "%s\n" "port 26379" "bind 127.0.0.1" "sentinel monitor room 127.0.0.1 6381 1" \
    "sentinel auth-pass room $1" "requirepass $2" >/run/chat-test-sentinel.conf' _ \
    "admin-$password" "sentinel-$password" || exit 1
in_container systemd-run --quiet --unit=chat-test-sentinel.service -p Type=notify \
    /usr/bin/redis-sentinel /run/chat-test-sentinel.conf --supervised systemd --daemonize no ||
    { unit_report chat-test-sentinel.service; exit 1; }
in_container sh -c 'echo "$1" | install -m 600 /dev/stdin /etc/chat-server/sentinel-auth' _ "sentinel-$password" ||
    exit 1
in_container sh -c 'printf "%s\n" "SENTINEL=--sentinel 127.0.0.1:26379" "MASTER=--master room" \
    "MIN_REPLICAS=--min-replicas 0" "LISTEN=--listen :3004" "METRICS=--metrics 127.0.0.1:9304" \
    >/etc/chat-server/cluster-s.conf' || exit 1
follower=chat-cluster@s.service
in_container systemctl start "$follower" || { unit_report "$follower"; exit 1; }
credential=/run/credentials/$follower/sentinel-auth
if ! cmdline "$follower" | grep -qxF -- "$credential"; then
    echo "$follower was not given its credential $credential:"
    cmdline "$follower"
    exit 1
fi
journal_has "$follower" "publisher connected to 127.0.0.1:6381, the primary of room" || exit 1
in_container_py solo 3004 || { unit_report "$follower" chat-test-sentinel.service; exit 1; }
in_container systemctl stop "$follower" || exit 1

# --- the maintainer scripts ----------------------------------------------------

# Where this machine forbids packages to start and stop services
# (policy-rc.d, as build machines and container images do), the container
# allows it, as a machine in service does.
in_container rm -f /usr/sbin/policy-rc.d || exit 1
main_pids() { for node in "${nodes[@]}"; do in_container systemctl show -P MainPID "$node"; done; }
before=$(main_pids)
# The container has a /tmp of its own, and the package may have been built
# under this machine's: it is handed over through the container's root.
in_container sh -c 'cat >/root/upgrade.deb' <"$deb" || exit 1
in_container dpkg -i /root/upgrade.deb >/dev/null || exit 1
after=$(main_pids)
for node in "${nodes[@]}"; do
    in_container systemctl is-active --quiet "$node" || { echo "$node is down after an upgrade"; unit_report "$node"; exit 1; }
done
if [ -n "$(comm -12 <(sort <<<"$before") <(sort <<<"$after"))" ]; then
    echo "an upgrade left a node running as it was: main PIDs $(echo $before) then $(echo $after)"
    exit 1
fi
in_container dpkg -r chat-server >/dev/null || exit 1
for node in "${nodes[@]}"; do
    if in_container systemctl is-active --quiet "$node"; then
        echo "$node still runs after the package was removed"
        exit 1
    fi
done
# A purge takes the package's settings and the links that enabled the
# nodes; what the operator added stays theirs.
in_container dpkg -P chat-server >/dev/null 2>&1 || exit 1
for gone in /etc/chat-server/cluster.conf /etc/systemd/system/multi-user.target.wants/chat-cluster@a.service; do
    in_container test ! -e "$gone" -a ! -L "$gone" || { echo "$gone is still there after a purge"; exit 1; }
done
for kept in /etc/chat-server/redis-auth /etc/chat-server/cluster-b.conf; do
    in_container test -e "$kept" || { echo "a purge removed the operator's $kept"; exit 1; }
done
