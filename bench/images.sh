#!/usr/bin/env bash
# Image helpers: resize_png against `vips resize` on generated images, the PNG codec choices,
# and decode_data_url throughput. Usage: bench/images.sh BUILD_DIR
set -euo pipefail
bin="${1:?usage: images.sh BUILD_DIR}/bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin/make_test_png" screenshot "$work/screenshot.png"
"$bin/make_test_png" photo "$work/photo.png"

# resize_png (our CLI wrapper) and `vips resize` with the same kernel and the same exact sides.
compare_resize() {  # name file target
  local name=$1 file=$2 target=$3
  local dims w h nw nh
  dims=$(vipsheader -f width "$file")x$(vipsheader -f height "$file")
  w=${dims%x*} h=${dims#*x}
  read -r nw nh < <("$bin/bench_resize" "$file" "$work/ours.png" 1400 | sed 's/x/ /; s/ [0-9]* bytes//')
  local hs vs
  hs=$(awk -v a="$nw" -v b="$w" 'BEGIN { printf "%.12f", a / b }')
  vs=$(awk -v a="$nh" -v b="$h" 'BEGIN { printf "%.12f", a / b }')
  hyperfine -N --style none --warmup 3 --runs 20 --export-json "$work/$name.json" \
    "$bin/bench_resize $file $work/ours.png 1400" \
    "vips resize $file $work/vips.png $hs --vscale $vs --kernel lanczos3" >/dev/null
  local vips_dims ours_bytes vips_bytes
  vips_dims=$(vipsheader -f width "$work/vips.png")x$(vipsheader -f height "$work/vips.png")
  ours_bytes=$(stat -c %s "$work/ours.png")
  vips_bytes=$(stat -c %s "$work/vips.png")
  jq -r --arg name "$name" --arg from "$dims" --arg to "${nw}x${nh}" --arg vto "$vips_dims" \
    --arg ob "$ours_bytes" --arg vb "$vips_bytes" --arg target "$target" '
    (.results[0].median * 1000) as $o | (.results[1].median * 1000) as $v |
    "resize \($name) \($from) -> \($to): ours \($o * 10 | round / 10) ms (\($ob) B), " +
    "vips resize \($v * 10 | round / 10) ms (\($vto), \($vb) B), ratio of medians \($o / $v * 100 | round / 100)" +
    (if $target == "" then "" else " (target <= \($target))" end)' "$work/$name.json"
}
compare_resize screenshot "$work/screenshot.png" 0.7
compare_resize photo "$work/photo.png" ""

# Which decoder and encoder resize_png uses (same pixels; sizes in out_bytes).
"$bin/png_codec_bench" "$work/screenshot.png" --benchmark_format=json --benchmark_min_time=0.3 2>/dev/null |
  jq -r '.benchmarks[] | "codec \(.name | sub("/real_time"; "")): \(.real_time * 10 | round / 10) ms" +
    (if .out_bytes then " (\(.out_bytes | floor) B)" else "" end)'

"$bin/data_url_bench" --benchmark_format=json 2>/dev/null |
  jq -r '.benchmarks[] | "\(.name): \(.bytes_per_second / 1e9 * 100 | round / 100) GB/s" +
    (if .name == "BM_decode_data_url" then " on a 4 MB URL (target >= 1 GB/s)" else "" end)'
