#!/usr/bin/env bash
# `kevo-vistrel health` against `curl` asking the same route of the same broker, and against
# its floor: exec of a small C program that makes the one GET (bench/health_floor.c).
# Usage: bench/health.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/broker_env.bash" "${1:?usage: health.sh BUILD_DIR}"

hyperfine -N --style none --warmup 5 --runs 100 --export-json "$work/health.json" \
  "$exe health -p $port" \
  "curl -s http://127.0.0.1:$port/health" >/dev/null

jq -r '
  (.results[0].median * 1000) as $o | (.results[1].median * 1000) as $c |
  "health: kevo-vistrel \($o * 100 | round / 100) ms, curl \($c * 100 | round / 100) ms, " +
  "ratio of medians \($o / $c * 100 | round / 100) (target <= 1.0)"' "$work/health.json"

source "$(dirname "$0")/compare.bash"
# The target is what a sound link costs: the C++ runtime and the linked libraries (simdjson,
# libspng, ISA-L, libdeflate) are loaded and relocated at every start, about a millisecond
# more than the floor's libc alone.
side_by_side health 5 40 "$exe health -p $port" "$(dirname "$exe")/bench/health_floor $port"
echo "health: kevo-vistrel $OURS_MS ms, exec + one GET in C $PEER_MS ms, ratio of medians $RATIO (rounds $SPREAD; target <= 2.5)"
table_row health "\`health\` command" "$OURS_MS ms" "$PEER_MS ms (exec + one GET in C)" "$RATIO ($SPREAD)" "<= 2.5"
