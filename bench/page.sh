#!/usr/bin/env bash
# The viewer page in Debian's Chromium: load of a 200-shot channel against a static page
# of the same images on nginx, and inject-to-card latency (bench/page_bench.mjs), on the
# bench screenshots and the generated photo.
# Usage: bench/page.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: page.sh BUILD_DIR}" && pwd)
bin="$build/bench"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/compare.bash"

"$here/../tests/browser/setup" "$build/browser" >/dev/null
export HOME="$work/home"
mkdir -p "$HOME"

BENCH_IMAGES=$(bench_images | paste -sd,) BENCH_RESULT="$work/page.json" \
VISTREL_BINARY="$build/kevo-vistrel" VISTREL_BROWSER_DIR="$build/browser" \
  node "$here/page_bench.mjs"

jq -r '[.load_ours, .load_peer, .load_ratio, .live_p50, .live_p99] | @tsv' "$work/page.json" |
  while IFS=$'\t' read -r ours peer ratio p50 p99; do
    table_row page-load "viewer page, 200-shot channel until every card and image is in" \
      "$ours ms" "$peer ms (static page, nginx)" "$ratio" "<= 1.5"
    table_row page-live "inject answer to card in the page, 100 injects" \
      "p99 $p99 ms (p50 $p50 ms)" "" "" "p99 < 50 ms"
  done
