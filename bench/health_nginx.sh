#!/usr/bin/env bash
# GET "/health" of the broker against nginx answering the same bytes with `return 200` from
# 4 workers, side by side: the servers on the first half of the processors (the broker
# started there, so that its network threads follow its affinity), wrk on the other half,
# at 1, 64 and 256 connections, rounds taking turns (in the other order each round; 5 rounds
# unless told, for the machine is shared). Rows: the ratio of the median requests per second
# at each (ours over nginx's), and the CPU time each server spent per request at
# 64 connections (utime + stime of every thread or worker, from /proc, over the requests
# wrk counted; ours over nginx's). The floor (bench/net_floor: a thread per processor,
# each answering from memory on its own epoll) takes its turn in the same rounds and has
# the same rows. With BEFORE_BINARY set (a kevo-vistrel built from an earlier commit),
# that broker takes its turn too and its figures are printed beside ours.
# Usage: bench/health_nginx.sh BUILD_DIR   (ROUNDS, SECONDS_PER_RUN: how often and how long)
set -euo pipefail
build=$(cd "${1:?usage: health_nginx.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
rounds=${ROUNDS:-5}
seconds=${SECONDS_PER_RUN:-5}
work=$(mktemp -d)
pids=()
source "$here/net.bash"
source "$here/compare.bash"
trap stop_servers EXIT

cores=$(nproc)
half=$((cores / 2))
server_cpus="0-$((half - 1))"
client_cpus="$half-$((cores - 1))"
tick=$(getconf CLK_TCK)

# start_broker NAME EXE: a broker on a free port with its own data directory and HOME,
# started on the server processors; sets port_NAME and pid_NAME.
start_broker() {
  local name=$1 exe=$2 port
  port=$(free_port)
  mkdir -p "$work/$name/home"
  HOME="$work/$name/home" VISTREL_NO_FORCE_OPEN=1 taskset -c "$server_cpus" \
    "$exe" serve --port "$port" --data-dir "$work/$name/data" >"$work/$name/broker.log" 2>&1 &
  pids+=("$!")
  printf -v "pid_$name" '%s' "$!"
  printf -v "port_$name" '%s' "$port"
  wait_http "$port" || { cat "$work/$name/broker.log" >&2; exit 1; }
}

sides=(ours)
start_broker ours "$build/kevo-vistrel"
if [ -n "${BEFORE_BINARY:-}" ]; then
  sides+=(before)
  start_broker before "$BEFORE_BINARY"
fi

# nginx answers with our own body, so that both move the same bytes.
body=$(curl -sf "http://127.0.0.1:$port_ours/health")
port_nginx=$(free_port)
start_nginx "$work/nginx" "$server_cpus" 4 16384 "
  access_log off;
  tcp_nodelay on;
  keepalive_requests 1000000;
  default_type application/json;
  server {
    listen 127.0.0.1:$port_nginx backlog=4096;
    location / { return 200 '$body'; }
  }"
pids+=("$NGINX_PID")
pid_nginx=$NGINX_PID
sides+=(nginx)
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$port_nginx/health" && break; sleep 0.05; done
[ "$(curl -s "http://127.0.0.1:$port_nginx/health")" = "$body" ] ||
  { echo "nginx does not answer the broker's body" >&2; exit 1; }

printf '%s' "$body" >"$work/health.json"
port_floor=$(free_port)
taskset -c "$server_cpus" "$build/bench/net_floor" "$port_floor" /health "$work/health.json" >/dev/null &
pids+=("$!")
pid_floor=$!
sides+=(floor)
wait_http "$port_floor"
[ "$(curl -s "http://127.0.0.1:$port_floor/health")" = "$body" ] ||
  { echo "the floor does not answer the broker's body" >&2; exit 1; }

# cpu_ticks PID: utime + stime of the process, its threads and its children's processes
# (nginx's workers), in clock ticks.
cpu_ticks() {
  local total=0 p
  for p in "$1" $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    total=$((total + $(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$p/stat")))
  done
  echo "$total"
}

# run SIDE CONNECTIONS: one wrk run; appends "requests/s us-of-CPU-per-request" to
# $work/SIDE.CONNECTIONS.
run() {
  local side=$1 c=$2 port_var="port_$1" pid_var="pid_$1" threads before after out requests
  threads=$(( c < half ? c : half ))
  before=$(cpu_ticks "${!pid_var}")
  out=$(taskset -c "$client_cpus" wrk -t "$threads" -c "$c" -d "${seconds}s" "http://127.0.0.1:${!port_var}/health")
  after=$(cpu_ticks "${!pid_var}")
  requests=$(awk '/requests in/ { print $1 }' <<<"$out")
  awk -v out="$out" -v r="$requests" -v t=$((after - before)) -v hz="$tick" '
    BEGIN { n = split(out, l, "\n"); for (i = 1; i <= n; i++) if (l[i] ~ /^Requests\/sec/) { split(l[i], f, " "); rps = f[2] }
            printf "%s %.2f\n", rps, t / hz * 1e6 / r }' >>"$work/$side.$c"
}

for c in 1 64 256; do
  for r in $(seq "$rounds"); do
    # Each round in the other order: a run never always follows the same server's.
    order=("${sides[@]}")
    if (( r % 2 == 0 )); then order=($(printf '%s\n' "${sides[@]}" | tac)); fi
    for side in "${order[@]}"; do run "$side" "$c"; done
  done
done

# median_of SIDE CONNECTIONS COLUMN
median_of() { awk -v k="$3" '{ print $k }' "$work/$1.$2" | median; }
for c in 1 64 256; do
  ours=$(median_of ours "$c" 1)
  peer=$(median_of nginx "$c" 1)
  floor=$(median_of floor "$c" 1)
  ratio=$(awk -v o="$ours" -v p="$peer" 'BEGIN { printf "%.2f", o / p }')
  to_floor=$(awk -v o="$ours" -v p="$floor" 'BEGIN { printf "%.2f", o / p }')
  spread=$(paste "$work/ours.$c" "$work/nginx.$c" | awk '{ print $1 / $3 }' | sort -n |
    awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }')
  line="\"/health\" at -c$c: broker $(awk '{ print $1 }' "$work/ours.$c" | paste -sd' ') req/s, nginx $(awk '{ print $1 }' "$work/nginx.$c" | paste -sd' ') req/s; ratio $ratio ($spread) (target >= 1.0)"
  line+="; floor $(awk '{ print $1 }' "$work/floor.$c" | paste -sd' ') req/s, ratio $to_floor"
  if [ -n "${BEFORE_BINARY:-}" ]; then
    line+="; before $(median_of before "$c" 1) req/s, ratio to nginx $(awk -v o="$(median_of before "$c" 1)" -v p="$peer" 'BEGIN { printf "%.2f", o / p }')"
  fi
  echo "$line"
  table_row "health-nginx-c$c" "\"/health\" vs nginx, wrk -c$c" "$(printf '%.0f' "$ours") req/s" \
    "nginx $(printf '%.0f' "$peer") req/s" "$ratio" ">= 1.0"
  table_row "health-floor-c$c" "\"/health\" against its floor, wrk -c$c" "$(printf '%.0f' "$ours") req/s" \
    "floor $(printf '%.0f' "$floor") req/s" "$to_floor" ""
done

ours=$(median_of ours 64 2)
peer=$(median_of nginx 64 2)
ratio=$(awk -v o="$ours" -v p="$peer" 'BEGIN { printf "%.2f", o / p }')
line="CPU per \"/health\" request at -c64: broker $(awk '{ print $2 }' "$work/ours.64" | paste -sd' ') us, nginx $(awk '{ print $2 }' "$work/nginx.64" | paste -sd' ') us; ratio $ratio (target <= 1.2)"
if [ -n "${BEFORE_BINARY:-}" ]; then line+="; before $(median_of before 64 2) us"; fi
echo "$line"
table_row health-nginx-cpu "CPU per \"/health\" request vs nginx, wrk -c64" "$ours us" "nginx $peer us" "$ratio" "<= 1.2"
floor=$(median_of floor 64 2)
to_floor=$(awk -v o="$ours" -v p="$floor" 'BEGIN { printf "%.2f", o / p }')
echo "CPU per \"/health\" request at -c64 of the floor: $(awk '{ print $2 }' "$work/floor.64" | paste -sd' ') us; ratio $to_floor"
table_row health-floor-cpu "CPU per \"/health\" request against its floor, wrk -c64" "$ours us" "floor $floor us" "$to_floor" ""
