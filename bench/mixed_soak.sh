#!/usr/bin/env bash
# Mixed soak: the broker under every kind of load at once for a bounded time (default 300 s;
# bench/run makes it shorter): 8 clients inject the 2560x1440 bench screenshots, 4 inject
# small PNGs, 2 paste, 2 inject into a channel cleared every 5 s, 2 list, 200 "/ws/_all"
# viewers of which 20 stop reading (bench/mixed_soak.py). Reports answered shots per
# second, "/health" p99 during the load, the broker's peak resident memory and descriptors,
# and its crashes (a broker that dies is counted and started again on the same data); then
# every answered shot must be listed and decode. Fails on a crash, a sanitizer report, or a
# lost or broken shot.
# Usage: bench/mixed_soak.sh BUILD_DIR
#   (SOAK_SECONDS: how long; BENCH_IMAGES: folder of the 2560x1440 *.png;
#    SOAK_CORE_DIR: keep core files of crashes there, with the binary)
set -euo pipefail
build=$(cd "${1:?usage: mixed_soak.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
exe="$build/kevo-vistrel"
images=${BENCH_IMAGES:-$here/../../shared/bench-images}
seconds=${SOAK_SECONDS:-300}
py=/usr/bin/python3  # Debian's, with python3-websockets
work=$(mktemp -d)
pids=()
source "$here/net.bash"
source "$here/compare.bash"
trap stop_servers EXIT

# Every viewer is a socket on both ends.
hard=$(ulimit -Hn)
want=8192
if [ "$hard" != unlimited ] && [ "$hard" -lt "$want" ]; then want=$hard; fi
ulimit -n "$want"
if [ -n "${SOAK_CORE_DIR:-}" ]; then
  mkdir -p "$SOAK_CORE_DIR"
  ulimit -c unlimited
fi

port=$(free_port)
mkdir -p "$work/home" "$work/run"
broker_pid=
start_broker() {
  # Started from its own directory, where a core file would land.
  (cd "$work/run" && HOME="$work/home" VISTREL_NO_FORCE_OPEN=1 exec "$exe" serve --port "$port" \
    --data-dir "$work/data") >>"$work/broker.log" 2>&1 &
  broker_pid=$!
  pids+=("$broker_pid")
  wait_http "$port" || { tail -20 "$work/broker.log" >&2; exit 1; }
}

crashes=0
peak_rss=0
peak_fds=0
# A broker that ended on its own: counted, its core kept when asked, started again.
broker_ended() {
  local status=0 core
  wait "$broker_pid" || status=$?
  crashes=$((crashes + 1))
  echo "broker ended during the soak with status $status at $(date +%T)" >&2
  grep -m3 -E 'AddressSanitizer|runtime error|Segmentation|Aborted' "$work/broker.log" >&2 || true
  for core in "$work"/run/core*; do
    [ -e "$core" ] || continue
    if [ -n "${SOAK_CORE_DIR:-}" ]; then
      mv "$core" "$SOAK_CORE_DIR/core.$(date +%s)"
      cp -n "$exe" "$SOAK_CORE_DIR/kevo-vistrel" || true
    else
      rm -f "$core"
    fi
  done
  start_broker
}

sample_broker() {
  local hwm fds
  hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$broker_pid/status" 2>/dev/null) || return 0
  fds=$(find "/proc/$broker_pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
  (( ${hwm:-0} > peak_rss )) && peak_rss=$hwm
  (( fds > peak_fds )) && peak_fds=$fds
  return 0
}

start_broker
"$py" "$here/mixed_soak.py" --port "$port" --seconds "$seconds" --images "$images" \
  --result "$work/result.json" &
driver=$!
pids+=("$driver")
wrk -t1 -c1 -d"${seconds}s" --latency "http://127.0.0.1:$port/health" >"$work/health.txt" &
health=$!
pids+=("$health")
# Watch until the driver is done, its check after the load included.
while kill -0 "$driver" 2>/dev/null; do
  if ! kill -0 "$broker_pid" 2>/dev/null; then broker_ended; fi
  sample_broker
  sleep 1
done
wait "$driver" || { echo "the soak driver failed" >&2; exit 1; }
if ! kill -0 "$broker_pid" 2>/dev/null; then broker_ended; fi
sample_broker
wait "$health" || true
p99_us=$(wrk_p99 <"$work/health.txt")
health_errors=$(awk '/Socket errors|Non-2xx/' "$work/health.txt")
# A sanitizer build reports what it finds without always ending the process.
reports=$(grep -c -E 'runtime error:|ERROR: AddressSanitizer' "$work/broker.log" || true)

read -r answered rate shots small pastes cleared listed missing bad viewer_msgs < <(jq -r '
  [."answered shots", ."answered shots per second", (."screenshots" // 0), (."small" // 0),
   (."pastes" // 0), (."cleared-channel" // 0), ."checked shots", ."answered but not listed",
   ."listed but not decodable", (."viewer messages" // 0)] | @tsv' "$work/result.json")
echo "mixed soak, ${seconds} s: $answered shots answered, $rate per second" \
  "($shots screenshots, $small small, $pastes pastes, $cleared into the cleared channel);" \
  "$viewer_msgs messages to the reading viewers"
awk -v p="${p99_us:-0}" -v r="$peak_rss" -v f="$peak_fds" -v c="$crashes" 'BEGIN {
  printf "/health p99 during the soak %.1f ms; broker peak resident memory %.0f MB, peak descriptors %d; crashes %d\n",
    p / 1000, r / 1024, f, c }'
[ -z "$health_errors" ] || echo "/health during the soak: $health_errors"
(( reports == 0 )) || { echo "sanitizer reports in the broker's output: $reports" >&2; grep -m5 -E 'runtime error:|ERROR: AddressSanitizer' "$work/broker.log" >&2; }
echo "after the soak: $listed answered shots checked, $missing not listed, $bad listed but not decodable"
jq -r '.notes[]' "$work/result.json" >&2
table_row mixed-soak "mixed soak, ${seconds} s (crashes, lost or broken shots)" \
  "$rate shots/s, /health p99 $(awk -v p="${p99_us:-0}" 'BEGIN { printf "%.1f", p / 1000 }') ms" \
  "peak $((peak_rss / 1024)) MB, $peak_fds fds" "$crashes crashes, $((missing + bad)) lost" "0"
(( crashes == 0 && reports == 0 && missing == 0 && bad == 0 ))
