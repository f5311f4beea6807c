#!/usr/bin/env bash
# The photo inject end to end against its floor (bench/inject_floor.cpp: the body over
# loopback, inflate, unfilter, 4-thread Lanczos3, level-1 encode, in one process), in
# interleaved rounds: ratio of medians, with the lowest and highest ratio of the rounds.
# Usage: bench/inject_floor.sh BUILD_DIR   (ROUNDS, RUNS: how often; 5 x 10 unless set)
set -euo pipefail
source "$(dirname "$0")/broker_env.bash" "${1:?usage: inject_floor.sh BUILD_DIR}"
bin="$1/bench"
source "$(dirname "$0")/compare.bash"
rounds=${ROUNDS:-5} runs=${RUNS:-10}

photo=$(bench_images | tail -n 1)
dims=$(vipsheader -f width "$photo")x$(vipsheader -f height "$photo")
"$exe" inject -c probe -d "probe of the photo" -p "$port" "$photo" >/dev/null 2>&1
for r in $(seq "$rounds"); do
  hyperfine -N --style none --warmup 2 --runs "$runs" --export-json "$work/ours.$r.json" \
    "$exe inject -c bench -d 'bench shot of the photo' -p $port $photo" >/dev/null
  jq -r '.results[0].times[] * 1000' "$work/ours.$r.json" >"$work/ours.$r"
  "$bin/inject_floor" "$photo" "$runs" >"$work/floor.$r"
done
read -r OURS_MS FLOOR_MS RATIO SPREAD < <(
  for r in $(seq "$rounds"); do
    awk -v r="$r" '{ print "ours", r, $1 }' "$work/ours.$r"
    awk -v r="$r" '{ print "floor", r, $1 }' "$work/floor.$r"
  done | jq -R -s -r '
    def median: sort | if length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2 end;
    def r2: . * 100 | round / 100;
    [split("\n")[] | select(length > 0) | split(" ") | {kind: .[0], round: .[1], ms: (.[2] | tonumber)}] as $all |
    ([$all[] | select(.kind == "ours") | .ms] | median) as $o | ([$all[] | select(.kind == "floor") | .ms] | median) as $f |
    [$all | group_by(.round)[] | ([.[] | select(.kind == "ours") | .ms] | median) / ([.[] | select(.kind == "floor") | .ms] | median)] as $rounds |
    "\($o * 10 | round / 10) \($f * 10 | round / 10) \($o / $f | r2) \($rounds | min | r2)-\($rounds | max | r2)"')
echo "inject $(basename "$photo" .png) $dims end to end: $OURS_MS ms, floor $FLOOR_MS ms," \
  "ratio of medians $RATIO (rounds $SPREAD)"
table_row "inject-photo-floor" "\`inject\` end to end, $dims photo" "$OURS_MS ms" "floor $FLOOR_MS ms" "$RATIO" "<= 1.3"
