# Sourced by the benchmarks that time a command of ours against a peer's.
#
# side_by_side NAME ROUNDS RUNS OURS PEER: ROUNDS runs of hyperfine, each timing both
# commands RUNS times one after the other, so that a noisy machine weighs on both alike.
# Sets OURS_MS and PEER_MS (the medians of every run of each, in ms), RATIO (their ratio)
# and SPREAD (the lowest and highest ratio of the per-round medians).
#
# table_row KEY WORK OURS PEER RATIO TARGET: one row of the table that `bench/run` prints
# ($BENCH_TABLE, when set); KEY orders the rows (see bench/run).
#
# bench_images: the screenshots of $BENCH_IMAGES (a folder; ../shared/bench-images when unset),
# then a generated 3840x2160 photo (made once per build directory by make_test_png).
: "${work:?compare.bash needs \$work}"

side_by_side() {
  local name=$1 rounds=$2 runs=$3 ours=$4 peer=$5 r files=()
  for r in $(seq "$rounds"); do
    hyperfine -N --style none --warmup 2 --runs "$runs" --export-json "$work/$name.$r.json" "$ours" "$peer" >/dev/null
    files+=("$work/$name.$r.json")
  done
  read -r OURS_MS PEER_MS RATIO SPREAD < <(jq -s -r '
    def median: sort | if length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2 end;
    def r2: . * 100 | round / 100;
    ([.[].results[0].times[]] | median * 1000) as $o | ([.[].results[1].times[]] | median * 1000) as $p |
    [.[] | (.results[0].median / .results[1].median)] as $rounds |
    "\($o * 10 | round / 10) \($p * 10 | round / 10) \($o / $p | r2) \($rounds | min | r2)-\($rounds | max | r2)"' "${files[@]}")
}

table_row() {
  if [ -n "${BENCH_TABLE:-}" ]; then printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$BENCH_TABLE"; fi
}

bench_images() {
  local repo photo
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  for f in "${BENCH_IMAGES:-$repo/../shared/bench-images}"/*.png; do [ -e "$f" ] && echo "$f"; done
  photo="$bin/photo-3840x2160.png"
  if [ ! -s "$photo" ] || [ "$bin/make_test_png" -nt "$photo" ]; then
    "$bin/make_test_png" photo "$photo.tmp" 3840 2160 && mv "$photo.tmp" "$photo"
  fi
  echo "$photo"
}

# The row key of an image: photo or screenshot.
image_kind() { case $(basename "$1") in photo-*) echo photo ;; *) echo screenshot ;; esac; }

# Peak signal-to-noise ratio of two PNGs of the same size, in dB ("inf" when equal).
psnr() {
  vips subtract "$1" "$2" "$work/diff.v" && vips multiply "$work/diff.v" "$work/diff.v" "$work/sq.v" &&
    vips avg "$work/sq.v" | awk '{ if ($1 == 0) print "inf"; else printf "%.1f\n", 10 * log(255 * 255 / $1) / log(10) }'
}

# The exact scale factors that take a W x H image to the sides of the PNG `out`.
scales_to() {  # in.png out.png -> "hscale vscale"
  local w h nw nh
  w=$(vipsheader -f width "$1") h=$(vipsheader -f height "$1")
  nw=$(vipsheader -f width "$2") nh=$(vipsheader -f height "$2")
  awk -v w="$w" -v h="$h" -v nw="$nw" -v nh="$nh" 'BEGIN { printf "%.12f %.12f\n", nw / w, nh / h }'
}
