#!/bin/sh
# Long-lived sessions and slow peers beside short requests, over 127.0.0.1:
#   bench/sessions_load.sh
# Installs wrk and libmicrohttpd-dev from Debian when they are missing (as root), builds the
# framework in $BUILD (default build-bench, Release) and compiles bench/ours/HelloServer.cpp,
# bench/LoadDriver.cpp and bench/peers/MhdHello.c itself. Nothing leaves the machine.
#
# 1. Sessions: wrk -t4 -c64 -d$DURATION -H "Connection: close" at /hello while the driver
#    holds 3,000 event-stream subscribers and 1,000 WebSocket sessions, and the same wrk run
#    without them (the baseline); $ROUNDS interleaved rounds, the best of each kept. Prints
#    requests/s, p99, failed requests (socket errors and non-2xx), the server's RSS and thread
#    count (from /proc, at the end of the wrk run), the sessions still open then, and the ratio
#    to the baseline.
# 2. Attacks, one at a time on a fresh server: 2,000 slowloris heads, 3,000 silent
#    connections, 3,000 subscribers (with one broadcast: the time until all of them have it),
#    1,000 WebSocket sessions, 600 trickling bodies, then all of them at once (the "held"
#    column counts the slowloris heads there); each held $HOLD seconds beside a probe
#    that sends GET /hello every 100 ms (one without an answer within 1 s fails). The attacks
#    a plain "hello" server can face (slowloris, silent, trickle) also run against
#    libmicrohttpd's epoll pool, unless PEERS=0.
# The goals are printed beside the figures.
set -eu

BUILD=${BUILD:-build-bench}
JOBS=${JOBS:-8}
ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-10s}
HOLD=${HOLD:-15}
RAMP=${RAMP:-30}
PEERS=${PEERS:-1}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d)
SERVER=""
DRIVER=""
stop() {
    [ -n "$DRIVER" ] && { kill "$DRIVER" 2>/dev/null || true; wait "$DRIVER" 2>/dev/null || true; }
    [ -n "$SERVER" ] && { kill "$SERVER" 2>/dev/null || true; wait "$SERVER" 2>/dev/null || true; }
    DRIVER=""
    SERVER=""
}
trap 'stop; rm -rf "$WORK"' EXIT

. "$ROOT/bench/server_common.sh"
install_peers
build_servers
g++ -std=c++20 -O2 -DNDEBUG "$ROOT/bench/LoadDriver.cpp" -o "$WORK/load_driver"
PORT=18380

# "RSS-in-MB threads" of the running server.
sample() {
    awk '/^VmRSS:/ { rss = $2 / 1024 } /^Threads:/ { threads = $2 } END { printf "%.0f %d\n", rss, threads }' \
        "/proc/$SERVER/status"
}

# drive_load ARGS...: starts the driver in the background against the running server and
# returns once it has printed "ready"; its output goes to $WORK/driver.
drive_load() {
    "$WORK/load_driver" 127.0.0.1 "$PORT" "$@" --ramp "$RAMP" > "$WORK/driver" &
    DRIVER=$!
    while ! grep -q '^ready' "$WORK/driver"; do
        kill -0 "$DRIVER" 2>/dev/null || { echo "the load driver ended early" >&2; cat "$WORK/driver" >&2; exit 1; }
        sleep 0.2
    done
}

# field NAME KEY: a value from the driver's line NAME.
field() {
    awk -v n="$1" -v k="$2" '$1 == n { for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == k) print kv[2] } }' \
        "$WORK/driver"
}

echo "sessions: wrk -t4 -c64 -d$DURATION at /hello, $ROUNDS rounds" >&2
for round in $(seq "$ROUNDS"); do
    for run in baseline sessions; do
        start velmor
        [ "$run" = sessions ] && drive_load events=3000 websocket=1000
        set -- $(wrk_run 64 /hello)
        resources=$(sample)
        held="- -"
        if [ "$run" = sessions ]; then
            # The driver's summary: the sessions still open once wrk is done.
            kill "$DRIVER"
            wait "$DRIVER" || true
            DRIVER=""
            held="$(field events held)/3000 $(field websocket held)/1000"
        fi
        stop
        echo "$run $1 $2 $3 $resources $held" >> "$WORK/sessions"
        echo "round $round: $run: $1 requests/s, p99 $2 ms, $3 failed, RSS and threads $resources, held $held" >&2
    done
done

echo
echo "Beside 3,000 event streams and 1,000 WebSocket sessions (best of $ROUNDS rounds):"
printf '%-10s %11s %9s %7s %7s %8s %10s %10s\n' run requests/s p99-ms failed rss-MB threads events ws
for run in sessions baseline; do
    awk -v n="$run" '$1 == n && (line == "" || $2 > best) { best = $2; line = $0 }
        END { split(line, f, " "); printf "%-10s %11d %9.2f %7d %7d %8d %10s %10s\n", n, f[2], f[3], f[4], f[5], f[6], f[7], f[8] }' \
        "$WORK/sessions"
done
awk '$1 == "sessions" && (!seen++ || $2 > s) { s = $2; p99 = $3; failed = $4; rss = $5 }
     $1 == "baseline" && $2 > b { b = $2 }
     END { ratio = b ? s / b : 0
           if (s == 0) { print "ratio 0.00x (goal >= 0.8x MISSED): no request answered beside the sessions"; exit }
           printf "ratio %.2fx (goal >= 0.8x %s), p99 %.2f ms (goal < 50 %s), failed %d (goal 0 %s), RSS %d MB (goal < 300 %s)\n",
               ratio, (ratio >= 0.8 ? "met" : "MISSED"), p99, (p99 < 50 ? "met" : "MISSED"),
               failed, (failed == 0 ? "met" : "MISSED"), rss, (rss < 300 ? "met" : "MISSED") }' "$WORK/sessions"

echo >&2
echo "attacks: $HOLD s each beside a GET /hello probe every 100 ms" >&2
attack() {
    server=$1
    shift
    start "$server"
    drive_load "$@" probe --seconds "$HOLD"
    sleep $((HOLD / 2))
    resources=$(sample)
    wait "$DRIVER" || true
    DRIVER=""
    kind=${1%%=*}
    label=${LABEL:-$1}
    line="$server $label $(field ready "$kind") $(field probe sent) $(field probe failed) $(field probe p50_ms)"
    line="$line $(field probe p99_ms) $(field probe max_ms) $resources $(field "$kind" drops)"
    if grep -q '^broadcast' "$WORK/driver"; then
        line="$line $(field broadcast reached)/$(field broadcast subscribers) $(field broadcast last_ms)"
    fi
    stop
    echo "$line" >> "$WORK/attacks"
    echo "$line" >&2
}
for load in slowloris=2000 silent=3000 trickle=600; do
    attack velmor "$load"
    [ "$PEERS" = 0 ] || attack mhd-pool "$load"
done
attack velmor events=3000 --broadcast
attack velmor websocket=1000
# All of them on one server at the same time, as a busy deployment meets them.
LABEL=all-at-once attack velmor slowloris=2000 silent=3000 events=3000 websocket=1000 trickle=600 --broadcast

echo
echo "Attacks, each beside GET /hello every 100 ms (goals: every probe answered within 1 s, p99 < 50 ms,"
echo "RSS < 300 MB; one broadcast reaches 3,000 subscribers within 5 s):"
printf '%-9s %-15s %11s %7s %6s %8s %8s %8s %7s %8s %6s  %s\n' \
    server attack held probes failed p50-ms p99-ms max-ms rss-MB threads drops goals
awk '{ goal = ($5 == 0 && $7 < 50 && ($1 != "velmor" || $9 < 300)) ? "met" : "MISSED"
       extra = ""
       if (NF >= 13) { split($12, r, "/"); extra = sprintf("  broadcast %s in %s ms (%s)", $12, $13,
                           (r[1] == 3000 && r[1] == r[2] && $13 < 5000) ? "met" : "MISSED") }
       printf "%-9s %-15s %11s %7d %6d %8.2f %8.2f %8.2f %7d %8d %6d  %s%s\n",
           $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, goal, extra }' "$WORK/attacks"
