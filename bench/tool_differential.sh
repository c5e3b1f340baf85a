#!/usr/bin/env bash
# Byte-for-byte comparison of two builds of pagemeta and pagetree: both run on the shipped
# sample, a book page, and COUNT generated hostile pages (bench/make_hostile_pages.py), and
# every run's standard output, standard error, document and exit code must be the same.
# Run it with a build of the commit before a speed change and one after.
#
#   bench/tool_differential.sh OLD_BIN_DIR NEW_BIN_DIR [COUNT] [SEED]
#
# Prints one line per tool; exits 1 and names the first page that differs. Needs python3.
set -euo pipefail
cd "$(dirname "$0")/.."

old=$1
new=$2
count=${3:-3000}
seed=${4:-20}

work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-differential-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 bench/make_hostile_pages.py "$work/pages" "$count" "$seed"
cp examples/sample.html "$work/pages/sample.html"
python3 bench/make_book_page.py "$work/pages/book.html" 400000 2

# run BIN_DIR TOOL PAGE OUT: the tool's output streams, document and exit code in OUT.*
run() {
    local status=0
    if [ "$2" = pagetree ]; then
        "$1/pagetree" "$3" "$4.doc" >"$4.out" 2>"$4.err" || status=$?
    else
        "$1/pagemeta" "$3" >"$4.out" 2>"$4.err" || status=$?
    fi
    echo "$status" >"$4.status"
}

for tool in pagemeta pagetree; do
    pages=0
    for page in "$work/pages"/*.html; do
        run "$old" "$tool" "$page" "$work/old"
        run "$new" "$tool" "$page" "$work/new"
        for part in out err status doc; do
            [ -e "$work/old.$part" ] || continue
            if ! cmp -s "$work/old.$part" "$work/new.$part"; then
                echo "$tool: $part differs on $(basename "$page")" >&2
                cp "$page" "${TMPDIR:-/tmp}/differing-page.html"
                echo "page kept as ${TMPDIR:-/tmp}/differing-page.html" >&2
                exit 1
            fi
        done
        pages=$((pages + 1))
    done
    echo "$tool: $pages pages, identical output"
done
