# The report of a sitting, from its raw records (bench/lib/scenarios.sh):
# the table of figures, every target as a ratio with its verdict, and the
# data files the plots are drawn from.
#
#   awk -v dir=RESULTS_DIR -f bench/lib/report.awk RESULTS_DIR/raw.txt
#
# Prints Markdown; writes RESULTS_DIR/fanout.dat and RESULTS_DIR/memory.dat.
# Every figure carries the machine's CPU steal over its run as "(st N)", in
# percent: the cores are virtual and shared, and a figure taken while the
# host took much of them away is not comparable with one taken when it did not.

{
    delete f
    for (i = 1; i <= NF; i++) {
        eq = index($i, "=")
        if (eq) f[substr($i, 1, eq - 1)] = substr($i, eq + 1)
    }
    if ($1 == "meta") {
        for (k in f) meta[k] = f[k]
        next
    }
    for (k in f) v[f["server"], f["scenario"], f["n"], k] = f[k]
    have[f["server"], f["scenario"], f["n"]] = 1
    if (f["scenario"] == "fanout" || f["scenario"] == "idle") counts[f["scenario"], f["n"]] = 1
}

function get(server, scenario, n, key) {
    return ((server, scenario, n, key) in v) ? v[server, scenario, n, key] : ""
}

function thousands(x,    s, out) {
    s = sprintf("%d", x + 0.5)
    out = ""
    while (length(s) > 3) {
        out = "," substr(s, length(s) - 2) out
        s = substr(s, 1, length(s) - 3)
    }
    return s out
}

function decimal(x) { return x >= 100 ? sprintf("%.0f", x) : x >= 10 ? sprintf("%.1f", x) : sprintf("%.2f", x) }

function steal(server, scenario, n,    s) {
    s = get(server, scenario, n, "steal_pct")
    return s == "" ? "" : " (st " sprintf("%.0f", s) ")"
}

# The figure `what` of one server as a table cell, or a dash.
function cell(server, scenario, n, what,    st, x) {
    if (!((server, scenario, n) in have)) return "—"
    st = get(server, scenario, n, "status")
    if (what == "dps") x = thousands(get(server, scenario, n, "dps"))
    else if (what == "latency") x = decimal(get(server, scenario, n, "p50_ms")) " / " decimal(get(server, scenario, n, "p99_ms")) " / " decimal(get(server, scenario, n, "max_ms")) " ms"
    else if (what == "syscalls") { x = sprintf("%.2f", get(server, scenario, n, "per_delivery")); if (server == "chat") x = x ": " breakdown(get(server, scenario, n, "top")) }
    else if (what == "replay") x = sprintf("%.2f ms", 1000 * get(server, scenario, n, "replay_s"))
    else if (what == "history") x = thousands(get(server, scenario, n, "per_message_b")) " B; replay " sprintf("%.3f s", get(server, scenario, n, "replay_s"))
    else if (what == "memory") x = thousands(get(server, scenario, n, "per_client_b")) " B"
    else if (what == "held") {
        if (server != "chat") return "—"  # only chat-server's clients are held past the ping period
        x = get(server, scenario, n, "still_open") " open, " get(server, scenario, n, "pings_answered") " pings answered"
    }
    else if (what == "http") x = thousands(get(server, scenario, n, "req_s")) " req/s"
    else if (what == "join") x = thousands(get(server, scenario, n, "dps")) " (without: " thousands(get(server, scenario, n, "plain_dps")) "); " get(server, scenario, n, "joiners") " joiners, " get(server, scenario, n, "joiners_dropped") " dropped, " get(server, scenario, n, "joiners_short") " short"
    if (st != "" && st != "ok") x = x " [" st "]"
    return x steal(server, scenario, n)
}

function breakdown(top) {
    gsub(/,/, ", ", top)
    gsub(/:/, " ", top)
    return top
}

function row(title, scenario, n, what) {
    printf "| %s | %s | %s | %s | %s |\n", title, cell("chat", scenario, n, what), cell("node", scenario, n, what),
        cell("floor", scenario, n, what), cell("nginx", scenario, n, what)
}

# One target: the ratio of two figures against a bound.
function target(title, a, b, bound, atMost,    ratio, verdict) {
    if (a == "" || b == "" || b + 0 == 0) {
        printf "| %s | — | %s %s | not measured |\n", title, atMost ? "≤" : "≥", bound
        return
    }
    ratio = a / b
    verdict = (atMost ? ratio <= bound : ratio >= bound) ? "**pass**" : "**FAIL**"
    printf "| %s | %.3g | %s %s | %s |\n", title, ratio, atMost ? "≤" : "≥", bound, verdict
}

# Newcomers that read everything at once: none dropped, none short.
function joinTarget(n,    joiners, lost, title) {
    title = sprintf("fan-out %s: newcomers dropped or short", thousands(n))
    joiners = get("chat", "join", n, "joiners")
    if (joiners == "") {
        printf "| %s | — | 0 | not measured |\n", title
        return
    }
    lost = get("chat", "join", n, "joiners_dropped") + get("chat", "join", n, "joiners_short")
    printf "| %s | %d of %d | 0 | %s |\n", title, lost, joiners, lost == 0 ? "**pass**" : "**FAIL**"
}

# Every client still open at the end of a hold longer than the ping
# period, and at least one ping answered per client.
function heldTarget(n,    open, pings, title) {
    title = sprintf("%s clients held at once, answering pings", thousands(n))
    if (!(("chat", "idle", n) in have)) {
        printf "| %s | — | all | not measured |\n", title
        return
    }
    open = get("chat", "idle", n, "still_open")
    pings = get("chat", "idle", n, "pings_answered")
    printf "| %s | %s open, %s pings | all, ≥ 1 ping each | %s |\n", title, open, pings,
        (open == n && pings >= n) ? "**pass**" : "**FAIL**"
}

function okValue(server, scenario, n, key) {
    return get(server, scenario, n, "status") == "ok" ? get(server, scenario, n, key) : ""
}

function sortedCounts(scenario, list,    n, k, parts, i, j, t) {
    n = 0
    for (k in counts) {
        split(k, parts, SUBSEP)
        if (parts[1] == scenario) list[++n] = parts[2] + 0
    }
    for (i = 2; i <= n; i++)
        for (j = i; j > 1 && list[j - 1] > list[j]; j--) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
    return n
}

function orMissing(x) { return x == "" ? "?" : x }

END {
    printf "Sitting of %s at commit %s; %s cores; load average before: %s.\n\n", meta["date"], meta["commit"], meta["cores"], meta["load"]
    print "| figure | chat-server | Node ws peer | epoll floor | nginx |"
    print "|---|---|---|---|---|"
    nf = sortedCounts("fanout", fan)
    for (i = 1; i <= nf; i++) row(sprintf("fan-out, %s clients, W=16, deliveries/s", thousands(fan[i])), "fanout", fan[i], "dps")
    for (i = 1; i <= nf; i++) row(sprintf("latency p50 / p99 / max, %s clients", thousands(fan[i])), "fanout", fan[i], "latency")
    if (("chat", "join", meta["join_clients"]) in have)
        row(sprintf("fan-out, %s clients, a newcomer every %s ms, median of %s rounds: deliveries/s; newcomers", thousands(meta["join_clients"]), meta["join_every_ms"], meta["join_rounds"]), "join", meta["join_clients"], "join")
    load = meta["syscall_load"]
    gsub(/_/, " ", load)
    row("system calls per delivery (" load ")", "syscalls", meta["syscall_clients"], "syscalls")
    row("replay of " thousands(meta["history"]) " messages to a newcomer" (meta["replay_rounds"] > 1 ? ", median of " meta["replay_rounds"] " runs" : ""), "replay", meta["history"], "replay")
    if (meta["long_history"] != "")
        row(sprintf("resident memory per history message, %s to %s stored; replay of all %s", thousands(meta["long_history"] / 2), thousands(meta["long_history"]), thousands(meta["long_history"])), "history", meta["long_history"], "history")
    ni = sortedCounts("idle", idle)
    for (i = 1; i <= ni; i++) row(sprintf("resident memory per idle client, %s clients", thousands(idle[i])), "idle", idle[i], "memory")
    if (("chat", "idle", meta["held_clients"]) in have)
        row(sprintf("%s clients held %s s", thousands(meta["held_clients"]), meta["held_seconds"]), "idle", meta["held_clients"], "held")
    row("`GET /` (wrk -t2 -c50 -d10s)", "http", "", "http")
    print ""
    print "(st N): the machine's CPU steal over that run, in percent. A bracket: the run did not complete as it should."
    print ""

    print "| target | ratio | bound | verdict |"
    print "|---|---|---|---|"
    for (i = 1; i <= nf; i++) {
        n = fan[i]
        target(sprintf("fan-out %s: deliveries/s, chat-server / floor", thousands(n)), okValue("chat", "fanout", n, "dps"), okValue("floor", "fanout", n, "dps"), 0.3, 0)
        target(sprintf("fan-out %s: deliveries/s, chat-server / Node peer", thousands(n)), okValue("chat", "fanout", n, "dps"), okValue("node", "fanout", n, "dps"), 5, 0)
        target(sprintf("fan-out %s: p99 latency, chat-server / floor", thousands(n)), okValue("chat", "fanout", n, "p99_ms"), okValue("floor", "fanout", n, "p99_ms"), 3, 1)
    }
    if (("chat", "join", meta["join_clients"]) in have) {
        n = meta["join_clients"]
        target(sprintf("fan-out %s with newcomers: deliveries/s / plain fan-out", thousands(n)), okValue("chat", "join", n, "dps"), okValue("chat", "join", n, "plain_dps"), 0.95, 0)
        joinTarget(n)
    }
    target("system calls per delivery in chat-server", get("chat", "syscalls", meta["syscall_clients"], "per_delivery"), 1, 1, 1)
    target("memory per idle client at 10,000, bytes / 2,048", okValue("chat", "idle", 10000, "per_client_b"), 2048, 1, 1)
    if (meta["held_clients"] > 0) heldTarget(meta["held_clients"])
    target("replay: chat-server time / Node peer time", okValue("chat", "replay", meta["history"], "replay_s"), okValue("node", "replay", meta["history"], "replay_s"), 0.25, 1)
    if (meta["long_history"] != "")
        target("memory per history message past " thousands(meta["long_history"] / 2) ", bytes / 320", okValue("chat", "history", meta["long_history"], "per_message_b"), 320, 1, 1)
    target("`GET /`: chat-server / nginx", get("chat", "http", "", "req_s"), get("nginx", "http", "", "req_s"), 0.9, 0)

    print "# clients chat_dps node_dps floor_dps chat_p99_ms node_p99_ms floor_p99_ms" >(dir "/fanout.dat")
    for (i = 1; i <= nf; i++) {
        n = fan[i]
        print n, orMissing(okValue("chat", "fanout", n, "dps")), orMissing(okValue("node", "fanout", n, "dps")),
            orMissing(okValue("floor", "fanout", n, "dps")), orMissing(okValue("chat", "fanout", n, "p99_ms")),
            orMissing(okValue("node", "fanout", n, "p99_ms")), orMissing(okValue("floor", "fanout", n, "p99_ms")) >(dir "/fanout.dat")
    }
    print "# clients chat_bytes node_bytes floor_bytes (resident memory per idle client)" >(dir "/memory.dat")
    for (i = 1; i <= ni; i++) {
        n = idle[i]
        print n, orMissing(get("chat", "idle", n, "per_client_b")), orMissing(get("node", "idle", n, "per_client_b")),
            orMissing(get("floor", "idle", n, "per_client_b")) >(dir "/memory.dat")
    }
}
