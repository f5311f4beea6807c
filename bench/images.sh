#!/usr/bin/env bash
# The `resize` command on the bench screenshots and a generated photo against `vips resize` to
# the same sides with Lanczos3 at the same fast compression; the output's PSNR against vips',
# both sizes, and where the time goes in one process (png_codec_bench).
# Usage: bench/images.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: images.sh BUILD_DIR}" && pwd)
bin="$build/bench"
exe="$build/kevo-vistrel"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/compare.bash"

mapfile -t images < <(bench_images)
for image in "${images[@]}"; do
  name=$(basename "$image" .png)
  dims=$(vipsheader -f width "$image")x$(vipsheader -f height "$image")
  "$exe" resize "$image" -o "$work/ours.png" >/dev/null
  read -r hs vs < <(scales_to "$image" "$work/ours.png")
  to=$(vipsheader -f width "$work/ours.png")x$(vipsheader -f height "$work/ours.png")
  side_by_side "resize-$name" 3 10 \
    "$exe resize $image -o $work/ours.png" \
    "vips resize $image $work/vips.png[compression=1] $hs --vscale $vs --kernel lanczos3"
  kind=$(image_kind "$image")
  target=""
  [ "$kind" = screenshot ] && target="<= 0.5"
  echo "resize $name $dims -> $to: ours $OURS_MS ms ($(stat -c %s "$work/ours.png") B), vips resize $PEER_MS ms" \
    "($(stat -c %s "$work/vips.png") B), ratio of medians $RATIO (rounds $SPREAD), PSNR $(psnr "$work/ours.png" "$work/vips.png") dB"
  table_row "resize-$kind" "\`resize\` command, $name $dims" "$OURS_MS ms" "\`vips resize\` $PEER_MS ms" "$RATIO" "$target"
done

# Where the time goes inside one process, per image: our stages against libvips' own.
for image in "${images[@]}"; do
  "$bin/png_codec_bench" "$image" --benchmark_format=json --benchmark_min_time=0.5 2>/dev/null |
    jq -r --arg name "$(basename "$image" .png)" '.benchmarks[] |
      "  \($name) \(.name | sub("/real_time"; "")): \(.real_time * 10 | round / 10) ms" +
      (if .out_bytes then " (\(.out_bytes | floor) B)" else "" end)'
done

"$bin/data_url_bench" --benchmark_format=json 2>/dev/null |
  jq -r '.benchmarks[] | "\(.name): \(.bytes_per_second / 1e9 * 100 | round / 100) GB/s" +
    (if .name == "BM_decode_data_url" then " on a 4 MB URL (target >= 1 GB/s)" else "" end)'
