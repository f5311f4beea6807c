#!/usr/bin/env bash
# End to end: `kevo-vistrel inject` of each bench image (shrunk to 1400 by the broker, stored
# on disk) against `vips resize` of the same file to the same sides with Lanczos3 at the same
# fast compression; the stored PNG's PSNR against vips'.
# Usage: bench/inject.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/broker_env.bash" "${1:?usage: inject.sh BUILD_DIR}"
bin="$1/bench"
source "$(dirname "$0")/compare.bash"

mapfile -t images < <(bench_images)
for image in "${images[@]}"; do
  name=$(basename "$image" .png)
  dims=$(vipsheader -f width "$image")x$(vipsheader -f height "$image")
  # The sides the broker stores, so that vips makes the same image.
  "$exe" inject -c probe -d "probe of $name" -p "$port" "$image" >/dev/null 2>&1
  stored="$work/data/probe/probe-of-$name.png"
  read -r hs vs < <(scales_to "$image" "$stored")
  to=$(vipsheader -f width "$stored")x$(vipsheader -f height "$stored")
  side_by_side "inject-$name" 3 10 \
    "$exe inject -c bench -d 'bench shot of $name' -p $port $image" \
    "vips resize $image $work/vips.png[compression=1] $hs --vscale $vs --kernel lanczos3"
  kind=$(image_kind "$image")
  target="<= 0.25"
  [ "$kind" = photo ] && target="<= 0.6"
  echo "inject $name $dims -> $to end to end: $OURS_MS ms ($(stat -c %s "$stored") B stored), vips resize" \
    "$PEER_MS ms ($(stat -c %s "$work/vips.png") B), ratio of medians $RATIO (rounds $SPREAD)," \
    "PSNR $(psnr "$stored" "$work/vips.png") dB"
  table_row "inject-$kind" "\`inject\` end to end, $name $dims" "$OURS_MS ms" "\`vips resize\` $PEER_MS ms" "$RATIO" "$target"
done
