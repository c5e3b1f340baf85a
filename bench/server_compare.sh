#!/bin/sh
# HttpServer against libmicrohttpd, "hello" on every request, one request per connection:
#   bench/server_compare.sh
# Installs wrk and libmicrohttpd-dev from Debian when they are missing (as root), builds the
# framework in $BUILD (default build-bench, Release) and compiles bench/ours/HelloServer.cpp
# and bench/peers/MhdHello.c itself. Nothing leaves the machine.
# Each server (ours; libmicrohttpd thread per connection; libmicrohttpd with a 4-thread
# epoll pool) is driven by wrk -t4 -d$DURATION -H "Connection: close" at 64 and at 512
# connections. The runs are interleaved over $ROUNDS rounds and the best round of each is
# kept. Prints requests/s, p99 latency, failed requests (socket errors and non-2xx) and each
# row's ratio to the best libmicrohttpd figure at the same concurrency. BEFORE=program adds
# a row for another build of the hello server (run as "program PORT"), to compare versions.
set -eu

BUILD=${BUILD:-build-bench}
JOBS=${JOBS:-8}
ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-10s}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d)
trap 'kill $SERVER 2>/dev/null || true; rm -rf "$WORK"' EXIT
SERVER=""

. "$ROOT/bench/server_common.sh"
install_peers
build_servers
PORT=18080

SERVERS="velmor mhd-thread mhd-pool"
[ -n "${BEFORE:-}" ] && SERVERS="before $SERVERS"
for round in $(seq "$ROUNDS"); do
    for connections in 64 512; do
        for name in $SERVERS; do
            start "$name"
            set -- $(wrk_run "$connections" /)
            kill "$SERVER"; wait "$SERVER" 2>/dev/null || true
            echo "$name $connections $1 $2 $3" >> "$WORK/results"
            echo "round $round: $name -c$connections: $1 requests/s, p99 $2 ms, $3 failed" >&2
        done
    done
done

echo
printf '%-12s %6s %12s %10s %8s %12s\n' server conns requests/s p99-ms failed vs-best-mhd
for connections in 64 512; do
    best_mhd=$(awk -v c="$connections" '$2 == c && $1 ~ /^mhd/ && $3 > b { b = $3 } END { print b + 0 }' "$WORK/results")
    for name in $SERVERS; do
        awk -v n="$name" -v c="$connections" -v m="$best_mhd" '
            $1 == n && $2 == c && $3 > best { best = $3; p99 = $4; failed = $5 }
            END { printf "%-12s %6d %12d %10.2f %8d %11.2fx\n", n, c, best, p99, failed, m ? best / m : 0 }' \
            "$WORK/results"
    done
done
