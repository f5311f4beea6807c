#!/usr/bin/env bash
# "/health" p99 while 16 clients inject the 2560x1440 screenshots of the shared bench
# images, against "/health" p99 of the same broker idle, side by side; and the time of one
# inject at a time. With BEFORE_BINARY set (a kevo-vistrel built from an earlier commit),
# the same rows are measured for it in the same run and the ratios after/before printed.
# Usage: bench/health_under_load.sh BUILD_DIR
#   (BENCH_IMAGES: folder of *.png; SECONDS_LOADED, ROUNDS, ONE_RUNS: how long and how often)
set -euo pipefail
build=$(cd "${1:?usage: health_under_load.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
images=${BENCH_IMAGES:-$here/../../shared/bench-images}
loaded=${SECONDS_LOADED:-10}
work=$(mktemp -d)
pids=()
source "$here/net.bash"
source "$here/health_load.bash"
trap stop_servers EXIT

screenshot_bodies "$images"

# load_round NAME: one round of idle p99, p99 under 16 injecting clients and injects per
# second under load, appended to $work/NAME/rounds.
load_round() {
  local name=$1 port_var="port_$1" port
  port=${!port_var}
  local idle loaded_p99 rate
  idle=$(health_p99 "$port" 5)
  start_inject_load "$port" "$((loaded + 2))" "$work/$name/load.txt"
  sleep 1
  loaded_p99=$(health_p99 "$port" "$loaded")
  wait "$LOAD_PID"
  rate=$(awk '/Requests\/sec/ { print $2 }' "$work/$name/load.txt")
  echo "$idle $loaded_p99 $rate" >>"$work/$name/rounds"
}

# one_at_a_time RUNS NAME...: one inject at a time, the brokers taking turns, each body in
# turn; the seconds of each appended to $work/NAME/one.
one_at_a_time() {
  local runs=$1 i b name port_var
  shift
  for i in $(seq "$runs"); do
    for b in "${bodies[@]}"; do
      for name in "$@"; do
        port_var="port_$name"
        curl -s -o /dev/null -w '%{time_total}\n' -X POST -H Content-Type:application/json \
          --data-binary "@$b" "http://127.0.0.1:${!port_var}/api/shots" >>"$work/$name/one"
      done
    done
  done
}


report() {  # NAME
  local name=$1 idle loaded_p99 rate one
  idle=$(awk '{ print $1 }' "$work/$name/rounds" | median)
  loaded_p99=$(awk '{ print $2 }' "$work/$name/rounds" | median)
  rate=$(awk '{ print $3 }' "$work/$name/rounds" | median)
  one=$(median <"$work/$name/one")
  printf -v "loaded_$name" '%s' "$loaded_p99"
  printf -v "one_$name" '%s' "$one"
  awk -v n="$name" -v i="$idle" -v l="$loaded_p99" -v r="$rate" -v o="$one" 'BEGIN {
    printf "health p99 (%s): idle %.0f us, while 16 clients inject %.0f us, ratio of medians %.1f (target <= 10); %.1f injects/s under load; one inject %.1f ms\n", n, i, l, l / i, r, o * 1000 }'
}

names=(after)
start_broker after "$build/kevo-vistrel" "$work/after.log" VISTREL_NO_FORCE_OPEN=1
if [ -n "${BEFORE_BINARY:-}" ]; then
  start_broker before "$BEFORE_BINARY" "$work/before.log" VISTREL_NO_FORCE_OPEN=1
  names=(before after)
fi
for round in $(seq "${ROUNDS:-3}"); do
  for name in "${names[@]}"; do load_round "$name"; done
done
one_at_a_time "${ONE_RUNS:-15}" "${names[@]}"
for name in "${names[@]}"; do report "$name"; done
if [ -n "${BEFORE_BINARY:-}" ]; then
  awk -v a="$one_after" -v b="$one_before" -v la="$loaded_after" -v lb="$loaded_before" 'BEGIN {
    printf "inject one at a time, after/before ratio of medians: %.3f (target <= 1.05); health p99 under load, after/before: %.3f\n", a / b, la / lb }'
fi
