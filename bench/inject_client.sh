#!/usr/bin/env bash
# The command line's side of an inject: `kevo-vistrel inject` against `curl` posting the same
# JSON body (written beforehand, so curl encodes nothing) to the same broker. On a 1500x1000
# generated photo the broker stores as it is, so that the client's work shows, and end to end
# on the first bench screenshot. With a second executable (an older build) its own ratio
# against curl is printed too.
# Usage: bench/inject_client.sh BUILD_DIR [OTHER_KEVO_VISTREL]
set -euo pipefail
source "$(dirname "$0")/broker_env.bash" "${1:?usage: inject_client.sh BUILD_DIR [OTHER_KEVO_VISTREL]}"
bin="$1/bench"
source "$(dirname "$0")/compare.bash"
other=${2:-}

photo="$work/photo-1500x1000.png"
"$bin/make_test_png" photo "$photo" 1500 1000
inputs=("$photo")
mapfile -t images < <(bench_images)
[ "$(image_kind "${images[0]}")" = photo ] || inputs+=("${images[0]}")

for png in "${inputs[@]}"; do
  name=$(basename "$png" .png)
  w=$(vipsheader -f width "$png") h=$(vipsheader -f height "$png")
  desc="bench shot of $name"
  body="$work/$name.body.json"
  {
    printf '{"channel":"bench","context":null,"description":"%s","image":"data:image/png;base64,' "$desc"
    base64 -w0 "$png"
    printf '","orig_h":%d,"orig_path":null,"orig_w":%d,"source":"cli","thread":null}' "$h" "$w"
  } >"$body"
  curl_cmd="curl -s -o /dev/null -H Content-Type:application/json -H Expect: --data-binary @$body http://127.0.0.1:$port/api/shots"
  for client in "$exe" ${other:+"$other"}; do
    side_by_side "client-$name" 3 15 "$client inject -c bench -d '$desc' --native -p $port $png" "$curl_cmd"
    label="inject"
    [ "$client" = "$exe" ] || label="inject ($client)"
    echo "$label $name ${w}x${h} ($(($(stat -c %s "$png") / 1024)) KB): $OURS_MS ms, curl with the same body" \
      "$PEER_MS ms, ratio of medians $RATIO (rounds $SPREAD)"
    if [ "$client" = "$exe" ]; then
      table_row "inject-client" "\`inject\` against \`curl\` posting the same body, $name" "$OURS_MS ms" \
        "\`curl\` $PEER_MS ms" "$RATIO" ""
    fi
  done
done
