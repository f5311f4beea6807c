#!/usr/bin/env bash
# The viewer page in Debian's Chromium: load of a 200-shot channel against a static page
# of the same images on nginx, and inject-to-card latency. Images: the Chromium
# screenshots in shared/bench-images (when present beside the repository) and a
# generated photo.
# Usage: bench/page.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: page.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$here/../tests/browser/setup" "$build/browser" >/dev/null
export HOME="$work/home"
mkdir -p "$HOME"

images=()
shared="${VISTREL_BENCH_IMAGES:-$here/../../shared/bench-images}"
for f in "$shared"/*.png; do [ -f "$f" ] && images+=("$f"); done
"$build/bench/make_test_png" photo "$work/photo.png" 2560 1440
images+=("$work/photo.png")
[ ${#images[@]} -gt 1 ] || "$build/bench/make_test_png" screenshot "$work/screenshot.png" 2560 1440
[ ${#images[@]} -gt 1 ] || images+=("$work/screenshot.png")

BENCH_IMAGES=$(IFS=,; echo "${images[*]}") \
VISTREL_BINARY="$build/kevo-vistrel" VISTREL_BROWSER_DIR="$build/browser" \
  node "$here/page_bench.mjs"
