#!/usr/bin/env bash
# The command line's side of an inject: `kevo-vistrel inject` against `curl` posting the same
# JSON body (built beforehand, so curl does no encoding) to the same broker, side by side.
# Two inputs: a 1500x1000 generated photo the broker stores as it is (so the client's work
# shows), and a real 2560x1440 screenshot end to end. With a second executable (an older
# build), it runs beside the two and its ratio is printed too.
# Usage: bench/inject_client.sh BUILD_DIR [OTHER_KEVO_VISTREL]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/broker_env.bash" "${1:?usage: inject_client.sh BUILD_DIR [OTHER_KEVO_VISTREL]}"
other=${2:-}
images=${VISTREL_BENCH_IMAGES:-$here/../../shared/bench-images}

photo="$work/photo-1500x1000.png"
"$1/bench/make_test_png" photo "$photo" 1500 1000

measure() {
  local name=$1 png=$2 w=$3 h=$4
  local desc="bench shot of $name"
  local body="$work/$name.json"
  {
    printf '{"channel":"bench","context":null,"description":"%s","image":"data:image/png;base64,' "$desc"
    base64 -w0 "$png"
    printf '","orig_h":%d,"orig_path":null,"orig_w":%d,"source":"cli","thread":null}' "$h" "$w"
  } >"$body"
  local cmds=(
    "$exe inject -c bench -d '$desc' --native -p $port $png"
    "curl -s -o /dev/null -H Content-Type:application/json -H Expect: --data-binary @$body http://127.0.0.1:$port/api/shots"
  )
  [ -z "$other" ] || cmds+=("$other inject -c bench -d '$desc' --native -p $port $png")
  hyperfine -N --style none --warmup 3 --runs 40 --export-json "$work/$name.out.json" "${cmds[@]}" >/dev/null
  jq -r --arg name "$name" --arg kb "$(($(stat -c %s "$png") / 1024))" '
    (.results[0].median * 1000) as $o | (.results[1].median * 1000) as $c |
    "inject \($name) (\($kb) KB): ours \($o * 100 | round / 100) ms, curl \($c * 100 | round / 100) ms, " +
    "ratio of medians \($o / $c * 100 | round / 100)" +
    (if (.results | length) > 2 then
       (.results[2].median * 1000) as $x |
       "; other build \($x * 100 | round / 100) ms, ratio \($x / $c * 100 | round / 100)"
     else "" end)' "$work/$name.out.json"
}

measure photo-1500x1000 "$photo" 1500 1000
shot="$images/dark-ui-2560x1440.png"
if [ -f "$shot" ]; then
  measure dark-ui-2560x1440 "$shot" 2560 1440
else
  echo "inject dark-ui-2560x1440: skipped, no $shot"
fi
