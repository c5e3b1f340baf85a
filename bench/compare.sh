#!/usr/bin/env bash
# Our code against its peers, side by side in one run: one line per row, with the ratio
# peer time / our time (above 1: we are faster). Each pair runs interleaved, RUNS rounds
# (default 5), and the best time of each side counts. Peak memory is the maximum resident
# size of the process that does the work.
#
#   bench/compare.sh [ROW...]     rows: pagetree pagemeta json jsonmemory readline readasstring
#                                 (default: all)
#
# Installs the peers it needs from Debian when they are missing (as root), builds the
# framework in $BUILD (default build-bench, Release) and compiles the drivers in bench/ours
# and bench/peers itself. Needs python3 for the input files. Nothing leaves the machine.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-5}
BUILD=${BUILD:-build-bench}
JOBS=${JOBS:-8}
CXX=${CXX:-g++}

work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-compare-XXXXXX")
background_pids=()
cleanup() {
    for pid in "${background_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# ---- shared helpers ----

ensure_packages() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return
    if [ "$(id -u)" != 0 ]; then
        echo "missing packages: ${missing[*]} (install them as root)" >&2
        exit 1
    fi
    apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null
}

built_ours=
build_ours() {
    [ -n "$built_ours" ] && return
    cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVELMOR_BUILD_TESTS=OFF -DVELMOR_BUILD_BENCH=OFF >/dev/null
    cmake --build "$BUILD" -j "$JOBS" --target velmor_framework >/dev/null
    built_ours=1
}

# build_tool NAME: one of our programs, built in $BUILD/bin.
build_tool() {
    build_ours
    cmake --build "$BUILD" -j "$JOBS" --target "$1" >/dev/null
}

# compile NAME SOURCE [EXTRA ARGS...]: a driver in $work/NAME.
compile() {
    local name=$1 source=$2
    shift 2
    "$CXX" -std=c++20 -O2 -DNDEBUG -I. "$source" -o "$work/$name" "$@"
}

compile_ours() {
    build_ours
    [ -x "$work/ours" ] && return
    compile ours bench/ours/VelmorDrivers.cpp "$BUILD/libvelmor_framework.a" \
        -lmbedtls -lmbedx509 -lmbedcrypto -lsqlite3 -pthread
}

# best LABEL: the best time recorded for LABEL by race.
declare -A best_time
best() { printf '%s' "${best_time[$1]}"; }

# race LABEL=COMMAND...: runs every command once per round, RUNS rounds, in turn; each
# command prints its time in seconds as its last line. Keeps the best time per label.
race() {
    local round pair label command seconds
    for pair in "$@"; do best_time[${pair%%=*}]=; done
    for ((round = 0; round < RUNS; ++round)); do
        for pair in "$@"; do
            label=${pair%%=*}
            command=${pair#*=}
            seconds=$(eval "$command" | tail -n 1)
            best_time[$label]=$(awk -v a="${best_time[$label]}" -v b="$seconds" \
                'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }')
        done
    done
}

# wall COMMAND...: runs a whole program with its output discarded and prints its wall-clock
# time in seconds; fails when the program does.
wall() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null
    awk -v start="$start" -v end="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", end - start }'
}

# ratio PEER OURS: how many times faster we are.
ratio() { awk -v peer="$1" -v ours="$2" 'BEGIN { printf "%.2fx", peer / ours }'; }

# peak COMMAND...: the maximum resident size of the command in MB.
peak() {
    /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null
    awk '{ printf "%.0f MB", $1 / 1024 }' "$work/peak"
}

# start_body_server ARGS...: bench/peers/BodyServer with ARGS in the background, stopped on exit;
# sets body_url to its address.
body_url=
start_body_server() {
    [ -x "$work/server" ] || compile server bench/peers/BodyServer.cpp
    rm -f "$work/server.port"
    "$work/server" "$@" >"$work/server.port" &
    background_pids+=($!)
    while [ ! -s "$work/server.port" ]; do sleep 0.05; done
    body_url="http://127.0.0.1:$(cat "$work/server.port")/body"
}

# ---- inputs ----

# The book page of 9.4 MB (five copies of one page of 1.88 MB) and the myhtml peer.
make_book_page() {
    ensure_packages libmodest-dev
    [ -x "$work/myhtml" ] || compile myhtml bench/peers/MyhtmlParse.cpp -lmodest -lm
    [ -f "$work/book.html" ] || python3 bench/make_book_page.py "$work/book.html" 1880000 5
}

# megabytes FILE: its size in MB.
megabytes() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1e6 }'; }

# times_input FILE: the last peak measured as a multiple of the size of FILE.
times_input() { awk -v peak="$(cat "$work/peak")" -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1fx", peak * 1024 / b }'; }

make_json_inputs() {
    [ -f "$work/numbers.json" ] && return
    python3 - "$work" <<'EOF'
import random, sys
work = sys.argv[1]
rng = random.Random(13)
MB = 1000 * 1000

def write(name, size, piece):
    parts, written = [], 0
    while written < size:
        text = piece()
        parts.append(text)
        written += len(text) + 1
    with open(f"{work}/{name}", "w") as out:
        out.write("[" + ",".join(parts) + "]")

def number():
    if rng.random() < 0.5:
        return str(rng.randint(-10**9, 10**9))
    return f"{rng.uniform(-1e6, 1e6):.6f}"

def item():
    i = rng.randint(0, 10**6)
    return ('{"id":%d,"name":"item %d","price":%.2f,"active":%s,"tags":["a","bb","ccc"],'
            '"owner":{"first":"Ann","last":"L\\u00e9e"}}' % (i, i, rng.uniform(0, 1000), "true" if i % 2 else "false"))

def nested():
    return "[[%d,[%d,[%d,[%d]]]],[[%d],[%d,%d]]]" % tuple(rng.randint(0, 999) for _ in range(7))

write("numbers.json", 20 * MB, number)
write("objects.json", 20 * MB, item)
write("nested.json", 10 * MB, nested)
with open(f"{work}/commas.json", "w") as out:
    out.write("1" + "," * (10 * MB - 1))
with open(f"{work}/ones.json", "w") as out:
    out.write("[" + ",".join(["1"] * (5 * MB)) + "]")
with open(f"{work}/deep.doc", "w") as out:
    out.write("@x " + "[" * (10 * MB - 3))
EOF
}

# ---- rows ----

# The whole pagetree program on the book page against the parse alone of myhtml and of
# libxml2, each into its own tree.
row_pagetree() {
    ensure_packages libxml2-dev
    build_tool pagetree
    make_book_page
    # shellcheck disable=SC2046
    compile libxml2 bench/peers/Libxml2Parse.cpp $(xml2-config --cflags) $(xml2-config --libs)
    local page="$work/book.html" document="$work/book.json"
    race ours="wall $BUILD/bin/pagetree $page $document" myhtml="$work/myhtml $page" libxml2="$work/libxml2 $page"
    printf 'pagetree %s MB -> %s MB: ours %.3f s | myhtml parse %.3f s: %s | libxml2 parse %.3f s: %s (goal >= 3x myhtml); peak %s, %s the input (goal < 2x)\n' \
        "$(megabytes "$page")" "$(megabytes "$document")" \
        "$(best ours)" "$(best myhtml)" "$(ratio "$(best myhtml)" "$(best ours)")" \
        "$(best libxml2)" "$(ratio "$(best libxml2)" "$(best ours)")" \
        "$(peak "$BUILD/bin/pagetree" "$page" "$document")" "$(times_input "$page")"
}

# The whole pagemeta program on the book page, read from a file and fetched from a local
# server with a Content-Length, against myhtml's parse alone.
row_pagemeta() {
    build_tool pagemeta
    make_book_page
    local page="$work/book.html"
    start_body_server --file "$page"
    race file="wall $BUILD/bin/pagemeta $page" http="wall $BUILD/bin/pagemeta $body_url" myhtml="$work/myhtml $page"
    local file_peak http_peak
    file_peak="$(peak "$BUILD/bin/pagemeta" "$page"), $(times_input "$page")"
    http_peak="$(peak "$BUILD/bin/pagemeta" "$body_url"), $(times_input "$page")"
    printf 'pagemeta %s MB: file %.3f s, %s | http %.3f s, %s | myhtml parse %.3f s (goal >= 2x myhtml); peak file %s, http %s the input (goal < 2x)\n' \
        "$(megabytes "$page")" "$(best file)" "$(ratio "$(best myhtml)" "$(best file)")" \
        "$(best http)" "$(ratio "$(best myhtml)" "$(best http)")" "$(best myhtml)" "$file_peak" "$http_peak"
}

row_json() {
    ensure_packages nlohmann-json3-dev rapidjson-dev
    compile_ours
    compile nlohmann bench/peers/NlohmannDecode.cpp
    compile rapidjson bench/peers/RapidJsonDecode.cpp
    make_json_inputs
    local input goal
    for input in numbers objects nested; do
        local file="$work/$input.json"
        # Numbers keep their lead over nlohmann; objects and nested arrays, with the same model, aim lower.
        goal=">= 1.5x, >= 0.5x"
        [ "$input" = numbers ] && goal=">= 2x, >= 0.5x"
        race ours="$work/ours decode $file" nlohmann="$work/nlohmann $file" rapidjson="$work/rapidjson $file"
        printf 'Json::Decode %-8s %3d MB: ours %.3f s | nlohmann %.3f s: %s | RapidJSON %.3f s: %s (goal %s)\n' \
            "$input" $(($(stat -c %s "$file") / 1000000)) "$(best ours)" "$(best nlohmann)" \
            "$(ratio "$(best nlohmann)" "$(best ours)")" "$(best rapidjson)" \
            "$(ratio "$(best rapidjson)" "$(best ours)")" "$goal"
    done
}

row_jsonmemory() {
    compile_ours
    make_json_inputs
    printf 'Json::Decode peak: 20 MB numbers %s | 10 MB of 1,,,, %s (goal < 250 MB) | 10 MB of [1,1,...] %s (goal < 550 MB)\n' \
        "$(peak "$work/ours" decode "$work/numbers.json")" "$(peak "$work/ours" decode "$work/commas.json")" \
        "$(peak "$work/ours" decode "$work/ones.json")"
    printf 'Json::DocDecode peak: 10 MB of @x [[[[ %s\n' "$(peak "$work/ours" docdecode "$work/deep.doc")"
}

row_readline() {
    compile_ours
    compile getline bench/peers/GetlineRead.cpp
    local file="$work/lines.txt"
    python3 - "$file" <<'EOF'
import sys
line = '<p class="row">Some text &amp; a <a href="/x">link</a></p>\n'
with open(sys.argv[1], "w") as out:
    out.write(line * (64 * 1024 * 1024 // len(line)))
EOF
    race ours="$work/ours readline $file" getline="$work/getline $file"
    printf 'StreamReader::ReadLine 64 MB: ours %.3f s | getline %.3f s: %s (goal >= 0.67x)\n' \
        "$(best ours)" "$(best getline)" "$(ratio "$(best getline)" "$(best ours)")"
    rm -f "$file"
}

row_readasstring() {
    ensure_packages curl
    compile_ours
    start_body_server $((100 * 1000 * 1000))
    local url=$body_url
    race ours="$work/ours get $url" curl="curl -s -o /dev/null -w '%{time_total}\n' $url"
    printf 'HttpResponse::ReadAsString 100 MB: ours %.3f s | curl -o /dev/null %.3f s: %s (goal >= 0.67x); peak %s\n' \
        "$(best ours)" "$(best curl)" "$(ratio "$(best curl)" "$(best ours)")" "$(peak "$work/ours" get "$url")"
}

ensure_packages time
rows=("$@")
[ ${#rows[@]} -eq 0 ] && rows=(pagetree pagemeta json jsonmemory readline readasstring)
for row in "${rows[@]}"; do
    "row_$row"
done
