#!/usr/bin/env bash
# The broker's network paths against their peers, side by side, servers on the first half
# of the processors and the load on the other half:
#  - GET "/api/shots" of a 200-shot channel (the bench screenshots, injected) against nginx
#    serving the same JSON as a file, and GET "/shots/{channel}/{file}" of the stored shot
#    nearest 300 KB against nginx serving the same file: wrk with 64 connections, rounds
#    taking turns, ratio of the median requests per second (peer over ours as "ratio").
#  - 1,000 viewers connecting to "/ws/_all" in one burst until each has its welcome, against
#    a minimal WebSocket server on node's `ws` sending the same welcome (bench/ws-peer):
#    ratio of the median times.
# Each row also against its floor, taking its turn in the same rounds: bench/net_floor, a
# thread per processor on its own epoll, answering the same listing and file from memory
# and upgrading viewers with the same welcome.
# Usage: bench/broker_net.sh BUILD_DIR   (ROUNDS, SECONDS_PER_RUN: how often and how long)
set -euo pipefail
build=$(cd "${1:?usage: broker_net.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
rounds=${ROUNDS:-3}
seconds=${SECONDS_PER_RUN:-5}

# Every viewer is a socket on both ends.
hard=$(ulimit -Hn)
want=16384
if [ "$hard" != unlimited ] && [ "$hard" -lt "$want" ]; then want=$hard; fi
ulimit -n "$want"

cores=$(nproc)
server_cpus="0-$((cores / 2 - 1))"
client_cpus="$((cores / 2))-$((cores - 1))"
BROKER_CPUS=$server_cpus source "$here/broker_env.bash" "$build"
bin="$build/bench"
source "$here/compare.bash"
source "$here/inject_bodies.bash"
peer_pids=()
stop_all() {
  for p in "${peer_pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  stop_broker
}
trap stop_all EXIT

taskset -a -pc "$server_cpus" "$broker_pid" >/dev/null


# --- the 200-shot channel and the files nginx serves
mapfile -t screenshots < <(bench_images | grep -v '/photo-')
inject_many "$port" bench 200 4 "${screenshots[@]}"
mkdir -p "$work/www"
curl -sf "http://127.0.0.1:$port/api/shots?channel=bench" >"$work/www/shots.json"
shot=$(for f in "$work/data/bench"/*.png; do echo "$(( $(stat -c %s "$f") - 300 * 1024 )) $f"; done |
  awk '{ d = $1 < 0 ? -$1 : $1; print d, $2 }' | sort -n | head -n 1 | cut -d' ' -f2)
cp "$shot" "$work/www/shot.png"
# nginx's workers may run as another user (its master started as root).
chmod a+rx "$work" "$work/www"
chmod a+r "$work/www"/*
shot_url="/shots/bench/$(basename "$shot")"

nginx_port=$(free_port)
start_nginx "$work/nginx" "$server_cpus" $((cores / 2)) 16384 "
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  open_file_cache max=16;
  types { application/json json; image/png png; }
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
    root $work/www;
  }"
peer_pids+=("$NGINX_PID")
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/shot.png" && break; sleep 0.05; done
floor_port=$(free_port)
taskset -c "$server_cpus" "$bin/net_floor" "$floor_port" \
  /shots.json "$work/www/shots.json" /shot.png "$work/www/shot.png" >/dev/null &
peer_pids+=("$!")
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$floor_port/shot.png" && break; sleep 0.05; done
cmp -s <(curl -s "http://127.0.0.1:$floor_port/shots.json") <(curl -s "http://127.0.0.1:$port/api/shots?channel=bench") ||
  { echo "the floor and the broker serve different listings" >&2; exit 1; }
cmp -s <(curl -s "http://127.0.0.1:$floor_port/shot.png") <(curl -s "http://127.0.0.1:$port$shot_url") ||
  { echo "the floor and the broker serve different files" >&2; exit 1; }
cmp -s <(curl -s "http://127.0.0.1:$nginx_port/shots.json") <(curl -s "http://127.0.0.1:$port/api/shots?channel=bench") ||
  { echo "nginx and the broker serve different listings" >&2; exit 1; }
cmp -s <(curl -s "http://127.0.0.1:$nginx_port/shot.png") <(curl -s "http://127.0.0.1:$port$shot_url") ||
  { echo "nginx and the broker serve different files" >&2; exit 1; }

rps() {  # URL -> requests per second
  taskset -c "$client_cpus" wrk -t "$((cores / 2))" -c 64 -d "${seconds}s" "$1" | awk '/^Requests\/sec/ { print $2 }'
}

# side_by_side_rps KEY WORK OURS_URL PEER_PATH TARGET: ours against nginx and the floor,
# both serving PEER_PATH.
side_by_side_rps() {
  local key=$1 work_text=$2 ours_url=$3 peer_path=$4 target=$5 r ours peer floor ratio to_floor
  : >"$work/$key.ours"; : >"$work/$key.peer"; : >"$work/$key.floor"
  for r in $(seq "$rounds"); do
    rps "$ours_url" >>"$work/$key.ours"
    rps "http://127.0.0.1:$nginx_port$peer_path" >>"$work/$key.peer"
    rps "http://127.0.0.1:$floor_port$peer_path" >>"$work/$key.floor"
  done
  ours=$(median <"$work/$key.ours")
  peer=$(median <"$work/$key.peer")
  floor=$(median <"$work/$key.floor")
  ratio=$(awk -v o="$ours" -v p="$peer" 'BEGIN { printf "%.2f", o / p }')
  to_floor=$(awk -v o="$ours" -v p="$floor" 'BEGIN { printf "%.2f", o / p }')
  echo "$work_text: broker $(paste -sd' ' "$work/$key.ours") req/s, nginx $(paste -sd' ' "$work/$key.peer") req/s," \
    "floor $(paste -sd' ' "$work/$key.floor") req/s; medians $ours / $peer / $floor, ratio $ratio (target $target)," \
    "to the floor $to_floor"
  table_row "$key" "$work_text" "$(printf '%.0f' "$ours") req/s" "nginx $(printf '%.0f' "$peer") req/s" "$ratio" "$target"
  table_row "$key-floor" "$work_text, against its floor" "$(printf '%.0f' "$ours") req/s" \
    "floor $(printf '%.0f' "$floor") req/s" "$to_floor" ""
}

side_by_side_rps listing "GET \"/api/shots\" of a 200-shot channel ($(stat -c %s "$work/www/shots.json") B)" \
  "http://127.0.0.1:$port/api/shots?channel=bench" /shots.json ">= 0.5"
side_by_side_rps file "GET \"/shots/{channel}/{file}\", $(( $(stat -c %s "$work/www/shot.png") / 1024 )) KB PNG" \
  "http://127.0.0.1:$port$shot_url" /shot.png ">= 0.7"

# --- 1,000 viewers in one burst
"$here/ws-peer/setup" "$build/ws-peer" >/dev/null
ws_port=$(free_port)
coproc PEER { exec taskset -c "$server_cpus" node "$build/ws-peer/server.mjs" "$ws_port"; }
peer_pids+=("$PEER_PID")
read -r _ <&"${PEER[0]}"
: >"$work/ws.ours"; : >"$work/ws.peer"; : >"$work/ws.floor"
for r in $(seq "$rounds"); do
  taskset -c "$client_cpus" "$bin/ws_connect_burst" "$port" /ws/_all 1000 3 >>"$work/ws.ours"
  taskset -c "$client_cpus" "$bin/ws_connect_burst" "$ws_port" /ws/_all 1000 3 >>"$work/ws.peer"
  taskset -c "$client_cpus" "$bin/ws_connect_burst" "$floor_port" /ws/_all 1000 3 >>"$work/ws.floor"
done
for side in ours peer floor; do
  if awk '$4 != 1000 { bad = 1 } END { exit !bad }' "$work/ws.$side"; then
    echo "viewers ($side): some bursts left viewers without a welcome: $(awk '{ print $4 }' "$work/ws.$side" | paste -sd' ')" >&2
  fi
done
ours=$(awk '{ print $2 }' "$work/ws.ours" | median)
peer=$(awk '{ print $2 }' "$work/ws.peer" | median)
ratio=$(awk -v o="$ours" -v p="$peer" 'BEGIN { printf "%.2f", o / p }')
echo "connecting 1,000 viewers to /ws/_all in one burst: broker $(awk '{ print $2 }' "$work/ws.ours" | paste -sd' ') ms," \
  "node ws $(awk '{ print $2 }' "$work/ws.peer" | paste -sd' ') ms; medians $ours / $peer ms, ratio $ratio (target <= 1.5)"
table_row viewers "connecting 1,000 viewers" "$ours ms" "node \`ws\` $peer ms" "$ratio" "<= 1.5"
floor=$(awk '{ print $2 }' "$work/ws.floor" | median)
to_floor=$(awk -v o="$ours" -v p="$floor" 'BEGIN { printf "%.2f", o / p }')
echo "connecting 1,000 viewers, the floor: $(awk '{ print $2 }' "$work/ws.floor" | paste -sd' ') ms; median $floor ms, ratio $to_floor"
table_row viewers-floor "connecting 1,000 viewers, against its floor" "$ours ms" "floor $floor ms" "$to_floor" ""
