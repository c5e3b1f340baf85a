#!/usr/bin/env bash
# Whole-program timing of pagemeta on one large generated page: read from a file, from
# standard input, and fetched from a server on 127.0.0.1 with a Content-Length and in chunks.
#
#   bench/pagemeta_bench.sh [BIN_DIR] [PAGE_MiB] [RUNS]
#
# BIN_DIR defaults to build/bin; each figure is the best of RUNS runs (default 5), wall clock.
# Needs python3 for the page and the server. Nothing leaves the machine.
set -euo pipefail

bin_dir=${1:-build/bin}
page_mib=${2:-32}
runs=${3:-5}
program="$bin_dir/pagemeta"
[ -x "$program" ] || { echo "no program at $program (build first)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/pagemeta-bench-XXXXXX")
server_pid=
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

page="$work/page.html"
python3 - "$page" "$page_mib" <<'EOF'
import sys
path, mib = sys.argv[1], int(sys.argv[2])
row = ("<div class=\"row\"><p id=\"p\">Some text &amp; a <a href=\"/x?a=1&amp;b=2\">link</a>, "
       "<em>emphasis</em> and more words to make a line.</p></div>\n")
head = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Large &amp; generated</title>"
        "<meta property=\"og:title\" content=\"A large page\"></head><body>\n")
tail = "<meta property=\"og:end\" content=\"found at the end\"></body></html>\n"
with open(path, "w") as out:
    out.write(head)
    written = len(head)
    while written < mib * 1024 * 1024:
        out.write(row)
        written += len(row)
    out.write(tail)
EOF

# Serves the page at /length (Content-Length) and /chunked (16 KiB chunks) over HTTP/1.1,
# one connection per request; prints its port once it listens.
cat > "$work/server.py" <<'EOF'
import http.server, sys
body = open(sys.argv[1], "rb").read()
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Connection", "close")
        if self.path == "/chunked":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            step = 16 * 1024
            for at in range(0, len(body), step):
                piece = body[at:at + step]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
EOF
python3 "$work/server.py" "$page" > "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")

expected=$'Title: Large & generated\r\nog:title: A large page\r\nog:end: found at the end\r\n'

# Best wall-clock seconds of $runs runs of the command line given; checks the output each time.
best_of() {
    local best= start end seconds output
    for _ in $(seq "$runs"); do
        start=$(date +%s.%N)
        output=$("$@")
        end=$(date +%s.%N)
        # $(...) drops the last line feed and keeps the console's carriage return before it.
        [ "$output" = "${expected%$'\n'}" ] || { echo "wrong output from: $*" >&2; exit 1; }
        seconds=$(echo "$end - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$seconds < $best" | bc -l)" = 1 ]; then best=$seconds; fi
    done
    echo "$best"
}

from_stdin() { "$program" - < "$page"; }

size=$(stat -c %s "$page")
printf 'page: %d bytes (%d MiB), best of %d runs\n' "$size" "$page_mib" "$runs"
for source in file stdin http-length http-chunked; do
    case $source in
        file)         seconds=$(best_of "$program" "$page") ;;
        stdin)        seconds=$(best_of from_stdin) ;;
        http-length)  seconds=$(best_of "$program" "http://127.0.0.1:$port/length") ;;
        http-chunked) seconds=$(best_of "$program" "http://127.0.0.1:$port/chunked") ;;
    esac
    printf '%-13s %7.3f s  %7.1f MiB/s\n' "$source" "$seconds" "$(echo "$size / 1048576 / $seconds" | bc -l)"
done
