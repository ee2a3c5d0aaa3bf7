# The scenarios of a sitting. Each runs against a fresh server and appends
# one record to $RAW: a line of key=value fields, naming the server, the
# scenario and the client count, then the measurements and the machine's
# CPU busy and steal percentages over the run. The load generator's full
# output of each run is kept in $LOGS.

record() { echo "$*" >>"$RAW"; }

# The fields of the last RESULT line in a generator's output.
result_fields() { grep '^RESULT' "$1" | tail -1 | cut -d' ' -f3- || true; }

# Waits until FILE has a line matching PATTERN, or process PID ends, or
# SECONDS pass.
wait_for_line() {
    local file=$1 pattern=$2 pid=$3 seconds=$4
    for _ in $(seq $((seconds * 10))); do
        grep -q "$pattern" "$file" 2>/dev/null && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# The whole machine's CPU counters; cpu_use BEFORE AFTER turns two of them
# into the fields the generator prints itself.
cpu_sample() {
    local _ u n s i w q sq st
    read -r _ u n s i w q sq st _ </proc/stat
    echo "$((u + n + s + i + w + q + sq + st)) $((i + w)) $st"
}
cpu_use() {
    awk -v a="$1" -v b="$2" 'BEGIN {
        split(a, x, " "); split(b, y, " ")
        t = y[1] - x[1]; st = y[3] - x[3]
        if (t <= 0) { print "busy_pct=-1 steal_pct=-1"; exit }
        printf "busy_pct=%.1f steal_pct=%.1f\n", 100 * (t - (y[2] - x[2]) - st) / t, 100 * st / t
    }'
}

# fanout SERVER CLIENTS MESSAGES: one sender, every client receives.
scenario_fanout() {
    local server=$1 n=$2 m=$3 out="$LOGS/fanout-$1-$2.txt"
    start_server "$server" || { record "server=$server scenario=fanout n=$n status=no-server"; return; }
    "$LOADGEN" fanout --port "$SERVER_PORT" --clients "$n" --messages "$m" --window 16 --payload-bytes 50 >"$out" 2>&1 || true
    record "server=$server scenario=fanout n=$n $(result_fields "$out")"
    stop_server
}

# join SERVER CLIENTS MESSAGES EVERY_MS ROUNDS: the fan-out with a newcomer
# joining every EVERY_MS ms of it, beside the plain fan-out on the same load,
# in ROUNDS pairs of runs taken in turn: on shared cores one run of either
# moves by more than the cost it measures, so the record holds the median
# rate of each kind. Every newcomer of every round must get every message,
# none be dropped; the record sums them. Its status is ok only if every run
# was.
scenario_join() {
    local server=$1 n=$2 m=$3 every=$4 rounds=$5 round out fields status=ok
    local plain=() joined=() joiners=0 dropped=0 short=0 steal=0
    for ((round = 1; round <= rounds; round++)); do
        for kind in fanout join; do
            out="$LOGS/join-$server-$n-$kind-$round.txt"
            start_server "$server" || { record "server=$server scenario=join n=$n status=no-server"; return; }
            "$LOADGEN" "$kind" --port "$SERVER_PORT" --clients "$n" --messages "$m" --window 16 \
                --payload-bytes 50 $([ "$kind" = join ] && echo --join-every-ms "$every") >"$out" 2>&1 || true
            stop_server
            fields=$(result_fields "$out")
            [ "$(field status "$fields")" = ok ] || status=$kind-$(field status "$fields")
            steal=$(max "$steal" "$(field steal_pct "$fields")")
            if [ "$kind" = fanout ]; then
                plain+=("$(field dps "$fields")")
            else
                joined+=("$(field dps "$fields")")
                joiners=$((joiners + $(field joiners "$fields")))
                dropped=$((dropped + $(field joiners_dropped "$fields")))
                short=$((short + $(field joiners_short "$fields")))
            fi
        done
    done
    record "server=$server scenario=join n=$n every_ms=$every rounds=$rounds status=$status" \
        "dps=$(median "${joined[@]}") plain_dps=$(median "${plain[@]}")" \
        "joiners=$joiners joiners_dropped=$dropped joiners_short=$short steal_pct=$steal"
}

# field NAME "FIELDS": the value of NAME=... among a RESULT line's fields
# (0 when it is not there).
field() { tr ' ' '\n' <<<"$2" | awk -F= -v k="$1" '$1 == k { v = $2 } END { print v == "" ? 0 : v }'; }

# median NUMBER...: the middle one (of an even count, the lower middle).
median() { printf '%s\n' "$@" | sort -n | awk '{ x[NR] = $1 } END { print x[int((NR + 1) / 2)] }'; }

# max A B: the larger of two numbers, which may have decimals.
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (b + 0 > a + 0) ? b : a }'; }

# idle SERVER CLIENTS HOLD: resident memory per held client, from the
# server's VmRSS before they connect and once it has settled with all of
# them connected; they are held HOLD seconds, answering pings.
scenario_idle() {
    local server=$1 n=$2 hold=$3 out="$LOGS/idle-$1-$2.txt"
    start_server "$server" || { record "server=$server scenario=idle n=$n status=no-server"; return; }
    sleep 1
    local before held gen
    before=$(settled_rss_kb "$SERVER_PID")
    "$LOADGEN" idle --port "$SERVER_PORT" --clients "$n" --hold "$hold" >"$out" 2>&1 &
    gen=$!
    if wait_for_line "$out" '^READY' "$gen" 300; then
        held=$(settled_rss_kb "$SERVER_PID")
    else
        held=$before
    fi
    wait "$gen" || true
    record "server=$server scenario=idle n=$n rss_before_kb=$before rss_held_kb=$held" \
        "per_client_b=$(((held - before) * 1024 / n)) $(result_fields "$out")"
    stop_server
}

# replay HISTORY ROUNDS SERVER...: a newcomer timed until it has the whole
# history, on a fresh server each time, ROUNDS runs per server with the
# servers in turn. A replay takes a few milliseconds, and one run of it moves
# by about as much as the servers differ, so the record holds each server's
# median time (status ok only if every run was) and its highest steal.
scenario_replay() {
    local h=$1 rounds=$2 round server out fields
    shift 2
    local -A times status steal
    for ((round = 1; round <= rounds; round++)); do
        for server in "$@"; do
            out="$LOGS/replay-$server-$round.txt"
            start_server "$server" || { status[$server]=no-server; continue; }
            "$LOADGEN" replay --port "$SERVER_PORT" --history "$h" >"$out" 2>&1 || true
            stop_server
            fields=$(result_fields "$out")
            [ "$(field status "$fields")" = ok ] || status[$server]=$(field status "$fields")
            times[$server]+=" $(field replay_s "$fields")"
            steal[$server]=$(max "${steal[$server]:-0}" "$(field steal_pct "$fields")")
        done
    done
    for server in "$@"; do
        # shellcheck disable=SC2086  # the times are words
        record "server=$server scenario=replay n=$h rounds=$rounds status=${status[$server]:-ok}" \
            "replay_s=$(median ${times[$server]:-0}) steal_pct=${steal[$server]:-0}"
    done
}

# syscalls SERVER CLIENTS MESSAGES: every system call of the server (all
# its threads) counted by strace over a fan-out, per delivery. strace is
# attached once every client is connected, so handshakes are not counted;
# the clients' closing at the end is (a few calls per client).
scenario_syscalls() {
    local server=$1 n=$2 m=$3 out="$LOGS/syscalls-$1.txt" counts="$LOGS/strace-$1.txt"
    start_server "$server" || { record "server=$server scenario=syscalls n=$n status=no-server"; return; }
    local gen tracer
    "$LOADGEN" fanout --port "$SERVER_PORT" --clients "$n" --messages "$m" --window 16 --payload-bytes 50 \
        --settle-ms 2000 --stall 60 >"$out" 2>&1 &
    gen=$!
    wait_for_line "$out" '^fanout:' "$gen" 60 || true
    strace -c -f -q -p "$SERVER_PID" -o "$counts" &
    tracer=$!
    wait "$gen" || true
    kill -INT "$tracer" 2>/dev/null || true
    wait "$tracer" || true
    local fields
    fields=$(result_fields "$out")
    record "server=$server scenario=syscalls n=$n $(awk -v d="$(sed -n 's/.* deliveries=\([0-9]*\).*/\1/p' <<<"$fields")" '
        $NF == "total" { total = $4; next }
        $4 ~ /^[0-9]+$/ && $NF ~ /^[a-z_0-9]+$/ { calls[$NF] = $4 }
        END {
            if (d <= 0 || total <= 0) { print "status=no-count"; exit }
            printf "syscalls=%d deliveries=%d per_delivery=%.3f top=", total, d, total / d
            n = 0
            while (n < 7) {  # the biggest few, largest first
                best = ""; for (c in calls) if (best == "" || calls[c] > calls[best]) best = c
                if (best == "") break
                printf "%s%s:%.2f", (n ? "," : ""), best, calls[best] / d; delete calls[best]; n++
            }
            print ""
        }' "$counts") $(grep -o 'steal_pct=[^ ]*' <<<"$fields")"
    stop_server
}

# http SERVER: GET / with wrk, 2 threads and 50 connections for 10 s.
scenario_http() {
    local server=$1 out="$LOGS/http-$1.txt"
    start_server "$server" || { record "server=$server scenario=http status=no-server"; return; }
    local before after
    before=$(cpu_sample)
    wrk -t2 -c50 -d10s "http://127.0.0.1:$SERVER_PORT/" >"$out" 2>&1 || true
    after=$(cpu_sample)
    record "server=$server scenario=http req_s=$(awk '/^Requests\/sec:/ { print $2 }' "$out")" \
        "non2xx=$(awk '/Non-2xx/ { n = $NF } END { print n + 0 }' "$out") $(cpu_use "$before" "$after")"
    stop_server
}

# history SERVER MESSAGES: resident memory per stored message, between the
# first half of MESSAGES stored and all of them (past whatever a server
# keeps for the newest ones), then a newcomer timed as it receives them all.
scenario_history() {
    local server=$1 h=$2 out="$LOGS/history-$1.txt"
    start_server "$server" || { record "server=$server scenario=history n=$h status=no-server"; return; }
    "$LOADGEN" replay --port "$SERVER_PORT" --history "$h" --checkpoint $((h / 2)) --hold 9 >"$out" 2>&1 &
    local gen=$! half=0 full=0
    wait_for_line "$out" '^CHECKPOINT' "$gen" 300 && half=$(settled_rss_kb "$SERVER_PID")
    wait_for_line "$out" '^READY' "$gen" 300 && full=$(settled_rss_kb "$SERVER_PID")
    wait "$gen" || true
    record "server=$server scenario=history n=$h rss_half_kb=$half rss_full_kb=$full" \
        "per_message_b=$(((full - half) * 1024 / (h - h / 2))) $(result_fields "$out")"
    stop_server
}
