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

missing=""
command -v wrk >/dev/null 2>&1 || missing="$missing wrk"
dpkg-query -W -f='${Status}' libmicrohttpd-dev 2>/dev/null | grep -q 'install ok installed' || missing="$missing libmicrohttpd-dev"
if [ -n "$missing" ]; then
    apt-get install -y $missing >/dev/null || { apt-get update >/dev/null && apt-get install -y $missing >/dev/null; }
fi

cd "$ROOT"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVELMOR_BUILD_TESTS=OFF -DVELMOR_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target velmor_framework >/dev/null
g++ -std=c++20 -O2 -DNDEBUG -I. bench/ours/HelloServer.cpp -o "$WORK/velmor_hello" "$BUILD/libvelmor_framework.a" \
    -lmbedtls -lmbedx509 -lmbedcrypto -lsqlite3 -pthread
cc -O2 bench/peers/MhdHello.c -o "$WORK/mhd_hello" -lmicrohttpd

PORT=18080
start() {
    PORT=$((PORT + 1))
    case $1 in
        velmor) "$WORK/velmor_hello" $PORT & ;;
        before) "$BEFORE" $PORT & ;;
        mhd-thread) "$WORK/mhd_hello" thread $PORT & ;;
        mhd-pool) "$WORK/mhd_hello" pool $PORT & ;;
    esac
    SERVER=$!
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        curl -s -o /dev/null "http://127.0.0.1:$PORT/" && return 0
        sleep 0.2
    done
    echo "$1 did not start" >&2
    exit 1
}

# One wrk run: "requests/s p99-in-ms failed".
drive() {
    out=$(wrk -t4 -c"$1" -d"$DURATION" --latency -H "Connection: close" "http://127.0.0.1:$PORT/" 2>&1)
    echo "$out" | awk '
        /Requests\/sec:/ { rps = $2 }
        $1 == "99%" { v = $2; ms = v + 0
                      if (v ~ /us$/) ms = ms / 1000; else if (v ~ /ms$/) ms = ms; else if (v ~ /s$/) ms = ms * 1000
                      p99 = ms }
        /Socket errors:/ { gsub(",", ""); failed += $4 + $6 + $8 + $10 }
        /Non-2xx/ { failed += $5 }
        END { printf "%d %.2f %d\n", rps, p99, failed + 0 }'
}

SERVERS="velmor mhd-thread mhd-pool"
[ -n "${BEFORE:-}" ] && SERVERS="before $SERVERS"
for round in $(seq "$ROUNDS"); do
    for connections in 64 512; do
        for name in $SERVERS; do
            start "$name"
            set -- $(drive "$connections")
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
