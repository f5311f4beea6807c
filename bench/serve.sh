#!/usr/bin/env bash
# The broker: start-up on 50 channels x 200 shots (with sidecars) against a program reading the
# same files' PNG headers and sidecars; idle resident memory after that
# start; GET /health throughput against nginx answering a fixed line on the same cores.
# Usage: bench/serve.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: serve.sh BUILD_DIR}" && pwd)
bin="$build/kevo-vistrel"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
source "$here/net.bash"
trap stop_servers EXIT

# --- data: 50 channels x 200 shots, each a PNG with its sidecar, oldest first
data="$work/data"
export HOME="$work/home"
mkdir -p "$HOME"
"$build/bench/make_test_png" screenshot "$work/shot.png" 800 500
png_bytes=$(stat -c %s "$work/shot.png")
for c in $(seq -w 1 50); do
  dir="$data/channel-$c"
  mkdir -p "$dir"
  names=()
  for s in $(seq -w 1 200); do
    stem="$dir/2024-05-06T07-08-$s-shot"
    names+=("$stem.png")
    printf '{"bytes":%s,"description":"bench shot %s of channel %s","h":500,"source":"cli","timestamp":"2024-05-06T07:08:09.%s+00:00","w":800}' \
      "$png_bytes" "$s" "$c" "$s" >"$stem.json"
  done
  tee "${names[@]}" <"$work/shot.png" >/dev/null
done

# --- (a) start-up: exec until the first /health answer, against 8 threads reading the same
# PNG headers and sidecars (bench/recovery_floor.c), interleaved rounds
source "$here/compare.bash"
port=$(free_port)
side_by_side startup 5 5 "$build/bench/serve_until_health $bin $port $data" "$build/bench/recovery_floor $data"
echo "serve start-up, 50 x 200 shots, exec to first /health: $OURS_MS ms; floor (8 threads reading headers and sidecars) $PEER_MS ms; ratio of medians $RATIO (rounds $SPREAD; target <= 1.5)"
table_row startup "\`serve\` start-up over 50 x 200 shots, exec to first /health" "$OURS_MS ms" "$PEER_MS ms (8 threads reading the headers and sidecars)" "$RATIO ($SPREAD)" "<= 1.5"

# --- (b) idle resident memory after that start
coproc BROKER { exec "$bin" serve --port "$port" --data-dir "$data" 2>/dev/null; }
broker_pid=$BROKER_PID
pids+=("$broker_pid")
wait_http "$port"
sleep 2  # the retention task's first pass
rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$broker_pid/status")
threads=$(awk '/^Threads/ { print $2 }' "/proc/$broker_pid/status")
echo "serve idle resident memory after start-up on 10000 shots: $((rss / 1024)) MB (VmRSS $rss kB, $threads threads)"

# --- (c) GET /health with wrk: the broker against nginx's fixed answer, servers on the same cores
cores=$(nproc)
server_cpus="0-$((cores / 2 - 1))"
client_cpus="$((cores / 2))-$((cores - 1))"
kill "$broker_pid"; wait "$broker_pid" 2>/dev/null || true
taskset -c "$server_cpus" "$bin" serve --port "$port" --data-dir "$data" >/dev/null 2>&1 &
pids+=($!)
wait_http "$port"

nginx_port=$(free_port)
start_nginx "$work/nginx" "$server_cpus" "$cores" 4096 "
  access_log off;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type application/json; return 200 '{\"ok\":true}\\n'; }
  }"
pids+=("$NGINX_PID")
wait_http "$nginx_port"

wrk_run() {  # port -> requests per second
  taskset -c "$client_cpus" wrk -t "$((cores / 2))" -c 64 -d 10s "http://127.0.0.1:$1/health" |
    awk '/^Requests\/sec/ { print $2 }'
}
broker_rps=$(wrk_run "$port")
nginx_rps=$(wrk_run "$nginx_port")
awk -v b="$broker_rps" -v n="$nginx_rps" -v c="$server_cpus" -v w="$cores" 'BEGIN {
  printf "GET /health, wrk 64 connections, servers on cpus %s (broker %d workers, nginx %d workers): broker %.0f req/s, nginx %.0f req/s, ratio %.2f (target >= 0.5)\n", c, w, w, b, n, b / n }'
