#!/usr/bin/env bash
# "/health" p99 while 16 clients inject the 2560x1440 screenshots of the shared bench images,
# with the broker's output a pipe that nobody reads, against the same broker with its output
# to /dev/null, side by side (both at once, round after round). Every inject is one
# nobody watches, so each prints its DECISION line; the pipe and the broker's queue are
# filled through "/api/log" before the first round, so every line after that is dropped.
# Usage: bench/health_blocked_output.sh BUILD_DIR
#   (BENCH_IMAGES: folder of *.png; SECONDS_LOADED, ROUNDS: how long and how often)
set -euo pipefail
build=$(cd "${1:?usage: health_blocked_output.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
images=${BENCH_IMAGES:-$here/../../shared/bench-images}
loaded=${SECONDS_LOADED:-10}
work=$(mktemp -d)
pids=()
source "$here/net.bash"
source "$here/compare.bash"
source "$here/health_load.bash"
trap stop_servers EXIT

# The pipe: held open for reading and writing by this script, which never reads it.
mkfifo "$work/out.fifo"
exec {pipe_fd}<>"$work/out.fifo"
# No proxy address: a forced opening is decided and printed, but never started.
quiet=(-u VSCODE_PROXY_URI -u VISTREL_NO_FORCE_OPEN)
start_broker pipe "$build/kevo-vistrel" "$work/out.fifo" "${quiet[@]}"
start_broker null "$build/kevo-vistrel" /dev/null "${quiet[@]}"

# Far more than the pipe and the broker's queue hold: 300-byte lines from 4 clients for 3 s,
# each answered within 5 s.
printf '{"line":"fill %s"}' "$(printf 'x%.0s' $(seq 280))" >"$work/log.json"
for port in "$port_pipe" "$port_null"; do
  wrk -t2 -c4 -d3s --timeout 5s -s "$here/inject_load.lua" "http://127.0.0.1:$port/api/log" \
    -- "$work/log.json" >"$work/fill.txt"
  # Requests still waiting when wrk stops are not counted as timed out: one more must answer.
  if grep -qE 'Socket errors:.*timeout [1-9]' "$work/fill.txt" ||
    ! curl -s -o /dev/null --max-time 5 -H Content-Type:application/json -d '{"line":"filled"}' \
      "http://127.0.0.1:$port/api/log"; then
    echo "\"/api/log\" did not answer within 5 s on port $port" >&2
    exit 1
  fi
done

screenshot_bodies "$images"

# load_round FIRST SECOND: both brokers under load at the same time, so that the machine's
# other work (it is shared) weighs on both alike, the one named first started first; each
# one's p99 and injects per second are appended to $work/NAME/rounds.
load_round() {
  local name port_var loads=() probes=()
  for name in "$@"; do
    port_var="port_$name"
    start_inject_load "${!port_var}" "$((loaded + 2))" "$work/$name/load.txt"
    loads+=("$LOAD_PID")
  done
  sleep 1
  for name in "$@"; do
    port_var="port_$name"
    health_p99 "${!port_var}" "$loaded" >"$work/$name/p99" &
    probes+=($!)
  done
  for pid in "${probes[@]}"; do wait "$pid"; done
  for pid in "${loads[@]}"; do wait "$pid"; done
  for name in pipe null; do
    echo "$(cat "$work/$name/p99") $(awk '/Requests\/sec/ { print $2 }' "$work/$name/load.txt")" >>"$work/$name/rounds"
  done
}

for round in $(seq "${ROUNDS:-6}"); do
  if (( round % 2 )); then load_round pipe null; else load_round null pipe; fi
done

p99_pipe=$(awk '{ print $1 }' "$work/pipe/rounds" | median)
p99_null=$(awk '{ print $1 }' "$work/null/rounds" | median)
rate_pipe=$(awk '{ print $2 }' "$work/pipe/rounds" | median)
rate_null=$(awk '{ print $2 }' "$work/null/rounds" | median)
# Read the pipe now: the broker writes what it still holds and how many lines it dropped.
timeout 3 cat <&"$pipe_fd" >"$work/pipe.out" || true
dropped=$(awk '/ console line\(s\) dropped while output was blocked$/ { n += $3 } END { print n + 0 }' "$work/pipe.out")
ratio=$(awk -v a="$p99_pipe" -v b="$p99_null" 'BEGIN { printf "%.2f", a / b }')
# The spread of the ratios of each round's pair shows how much of the difference is noise.
spread=$(paste -d' ' "$work/pipe/rounds" "$work/null/rounds" |
  awk '{ r = $1 / $3; lo = (NR == 1 || r < lo) ? r : lo; hi = (NR == 1 || r > hi) ? r : hi }
       END { printf "%.2f-%.2f", lo, hi }')
echo "health p99 while 16 clients inject: output an unread pipe $p99_pipe us ($rate_pipe injects/s)," \
  "output to /dev/null $p99_null us ($rate_null injects/s), ratio of medians $ratio (target <= 1.2, pairs $spread);" \
  "rounds: pipe $(awk '{ printf "%s ", $1 }' "$work/pipe/rounds")/ null $(awk '{ printf "%s ", $1 }' "$work/null/rounds");" \
  "$dropped console line(s) reported dropped once the pipe was read"
table_row console-blocked "\"/health\" p99, 16 clients injecting, output a pipe nobody reads" "$p99_pipe us" \
  "output to /dev/null $p99_null us" "$ratio" "<= 1.2"
