#!/usr/bin/env bash
# WebSocket fan-out: 100 and 1,000 "/ws/_all" viewers (Debian's python3-websockets) on
# loopback, 200 small shots one after another; p50/p99 from each shot's answer to its
# receipt by the last viewer (target p99 < 50 ms at 1,000 viewers), and no shot lost or
# out of order for viewers that keep up.
#  - store: the router in-process (ws_fanout_host), shots added through the store;
#  - broker: the real `kevo-vistrel serve`, shots POSTed to /api/shots (skipped while the
#    binary has no serve command or no inject route).
# Then the row: 1,000 viewers, inject to last frame p50, against the floor (bench/
# net_floor: an epoll thread per processor, one send per viewer), measured by a client of raw
# sockets (bench/ws_fanout_client) from sending the request to the last viewer's frame,
# servers on the first half of the processors and the client on the other half, rounds
# taking turns; ratio of the median p50s, with the lowest and highest ratio of the rounds.
# Usage: bench/ws_fanout.sh BUILD_DIR   (ROUNDS: how many rounds of the row)
set -euo pipefail
build=$(cd "${1:?usage: ws_fanout.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3  # Debian's, with python3-websockets
rounds=${ROUNDS:-3}
work=$(mktemp -d)
broker_pid=""
floor_pid=""
cleanup() {
  for p in $broker_pid $floor_pid; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Every viewer is a socket on both ends.
hard=$(ulimit -Hn)
want=8192
if [ "$hard" != unlimited ] && [ "$hard" -lt "$want" ]; then want=$hard; fi
ulimit -n "$want"

for viewers in 100 1000; do
  "$py" "$here/ws_fanout.py" host --host-bin "$build/bench/ws_fanout_host" \
    --data-dir "$work/store-$viewers" --viewers "$viewers" --shots 200
done

port=$("$py" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/home"
HOME="$work/home" VISTREL_NO_FORCE_OPEN=1 "$build/kevo-vistrel" serve --port "$port" \
  --data-dir "$work/broker" >"$work/broker.log" 2>&1 &
broker_pid=$!
up=""
for _ in $(seq 100); do
  if curl -sf "http://127.0.0.1:$port/health" >/dev/null 2>&1; then up=1; break; fi
  kill -0 "$broker_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$up" ]; then
  echo "broker skipped: \`kevo-vistrel serve\` did not answer /health ($(tail -n 1 "$work/broker.log"))"
  exit 0
fi
probe=$(curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
  --data '{"channel":"probe","image":"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVR4nGNgAAIAAAUAAXpeqz8AAAAASUVORK5CYII=","description":"probe"}' \
  "http://127.0.0.1:$port/api/shots")
if [ "$probe" != 200 ]; then
  echo "broker skipped: POST /api/shots answered $probe (no inject route yet)"
  exit 0
fi
for viewers in 100 1000; do
  "$py" "$here/ws_fanout.py" http --port "$port" --viewers "$viewers" --shots 200
done

# --- the row: the broker beside the floor
source "$here/net.bash"
source "$here/compare.bash"
cores=$(nproc)
server_cpus="0-$((cores / 2 - 1))"
client_cpus="$((cores / 2))-$((cores - 1))"
taskset -a -pc "$server_cpus" "$broker_pid" >/dev/null
floor_port=$(free_port)
coproc FLOOR { exec taskset -c "$server_cpus" "$build/bench/net_floor" "$floor_port"; }
floor_pid=$FLOOR_PID
read -r _ <&"${FLOOR[0]}"
: >"$work/ours"; : >"$work/floor"
for r in $(seq "$rounds"); do
  taskset -c "$client_cpus" "$build/bench/ws_fanout_client" "$port" 1000 200 >>"$work/ours"
  taskset -c "$client_cpus" "$build/bench/ws_fanout_client" "$floor_port" 1000 200 >>"$work/floor"
done
ours=$(awk '{ print $1 }' "$work/ours" | median)
floor=$(awk '{ print $1 }' "$work/floor" | median)
ratio=$(awk -v o="$ours" -v p="$floor" 'BEGIN { printf "%.2f", o / p }')
spread=$(paste "$work/ours" "$work/floor" | awk '{ r = $1 / $4; if (NR == 1 || r < lo) lo = r; if (NR == 1 || r > hi) hi = r }
  END { printf "%.2f-%.2f", lo, hi }')
echo "fan-out to 1,000 viewers, inject to last frame p50: broker $(awk '{ print $1 }' "$work/ours" | paste -sd' ') ms," \
  "floor $(awk '{ print $1 }' "$work/floor" | paste -sd' ') ms; medians $ours / $floor ms, ratio $ratio ($spread) (target <= 1.5)"
table_row fanout "fan-out to 1,000 viewers, inject to last frame p50" "$ours ms" "floor $floor ms" "$ratio ($spread)" "<= 1.5"
