#!/usr/bin/env bash
# End to end: `kevo-vistrel inject` of a 2560x1440 screenshot (shrunk to 1400 by the broker,
# stored on disk) against `vips resize` of the same file to the same sides with Lanczos3.
# Usage: bench/inject.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/broker_env.bash" "${1:?usage: inject.sh BUILD_DIR}"
bin="$1/bench"

shot="$work/screenshot.png"
"$bin/make_test_png" screenshot "$shot" 2560 1440

# The sides the broker stores, so that vips makes the same image.
"$exe" inject -c probe -d "probe of the stored size" -p "$port" "$shot" >/dev/null 2>&1
stored="$work/data/probe/probe-of-the-stored-size.png"
nw=$(vipsheader -f width "$stored") nh=$(vipsheader -f height "$stored")
hs=$(awk -v a="$nw" 'BEGIN { printf "%.12f", a / 2560 }')
vs=$(awk -v a="$nh" 'BEGIN { printf "%.12f", a / 1440 }')

hyperfine -N --style none --warmup 3 --runs 30 --export-json "$work/inject.json" \
  "$exe inject -c bench -d 'bench screenshot of the editor' -p $port $shot" \
  "vips resize $shot $work/vips.png $hs --vscale $vs --kernel lanczos3" >/dev/null

jq -r --arg to "${nw}x${nh}" '
  (.results[0].median * 1000) as $o | (.results[1].median * 1000) as $v |
  "inject 2560x1440 -> \($to) end to end: \($o * 10 | round / 10) ms, " +
  "vips resize \($v * 10 | round / 10) ms, ratio of medians \($o / $v * 100 | round / 100) (target <= 0.8)"' \
  "$work/inject.json"
