# What bench/server_compare.sh and bench/sessions_load.sh share; sourced with ROOT, BUILD,
# JOBS, WORK and PORT set. Nothing leaves the machine.

# Installs wrk and libmicrohttpd-dev from Debian when they are missing (as root).
install_peers() {
    missing=""
    command -v wrk >/dev/null 2>&1 || missing="$missing wrk"
    dpkg-query -W -f='${Status}' libmicrohttpd-dev 2>/dev/null | grep -q 'install ok installed' ||
        missing="$missing libmicrohttpd-dev"
    if [ -n "$missing" ]; then
        apt-get install -y $missing >/dev/null || { apt-get update >/dev/null && apt-get install -y $missing >/dev/null; }
    fi
}

# Builds the framework in $BUILD (Release) and compiles the hello servers into $WORK.
build_servers() {
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVELMOR_BUILD_TESTS=OFF -DVELMOR_BUILD_BENCH=OFF >/dev/null
    cmake --build "$BUILD" -j "$JOBS" --target velmor_framework >/dev/null
    g++ -std=c++20 -O2 -DNDEBUG -I"$ROOT" "$ROOT/bench/ours/HelloServer.cpp" -o "$WORK/velmor_hello" \
        "$BUILD/libvelmor_framework.a" -lmbedtls -lmbedx509 -lmbedcrypto -lsqlite3 -pthread
    cc -O2 "$ROOT/bench/peers/MhdHello.c" -o "$WORK/mhd_hello" -lmicrohttpd
}

# start NAME: a hello server on the next port (PORT), its process in SERVER, with every
# descriptor the hard limit allows. NAME: velmor, before (the program $BEFORE), mhd-thread
# or mhd-pool. Returns once the server answers.
start() {
    PORT=$((PORT + 1))
    case $1 in
        velmor) (ulimit -n "$(ulimit -Hn)"; exec "$WORK/velmor_hello" $PORT) & ;;
        before) (ulimit -n "$(ulimit -Hn)"; exec "$BEFORE" $PORT) & ;;
        mhd-thread) (ulimit -n "$(ulimit -Hn)"; exec "$WORK/mhd_hello" thread $PORT) & ;;
        mhd-pool) (ulimit -n "$(ulimit -Hn)"; exec "$WORK/mhd_hello" pool $PORT) & ;;
    esac
    SERVER=$!
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        curl -s -o /dev/null "http://127.0.0.1:$PORT/" && return 0
        sleep 0.2
    done
    echo "$1 did not start" >&2
    exit 1
}

# wrk_run CONNECTIONS PATH: one run of wrk -t4 -d$DURATION -H "Connection: close" at the
# running server, printed as "requests/s p99-in-ms failed" (socket errors and non-2xx).
wrk_run() {
    out=$(wrk -t4 -c"$1" -d"$DURATION" --latency -H "Connection: close" "http://127.0.0.1:$PORT$2" 2>&1)
    echo "$out" | awk '
        /Requests\/sec:/ { rps = $2 }
        $1 == "99%" { v = $2; ms = v + 0
                      if (v ~ /us$/) ms = ms / 1000; else if (v ~ /ms$/) ms = ms; else if (v ~ /s$/) ms = ms * 1000
                      p99 = ms }
        /Socket errors:/ { gsub(",", ""); failed += $4 + $6 + $8 + $10 }
        /Non-2xx/ { failed += $5 }
        END { printf "%d %.2f %d\n", rps, p99, failed + 0 }'
}
