#!/usr/bin/env bash
# WebSocket fan-out: 100 and 1,000 "/ws/_all" viewers (Debian's python3-websockets) on
# loopback, 200 small shots one after another; p50/p99 from each shot's answer to its
# receipt by the last viewer (target p99 < 50 ms at 1,000 viewers), and no shot lost or
# out of order for viewers that keep up.
#  - store: the router in-process (ws_fanout_host), shots added through the store;
#  - broker: the real `kevo-vistrel serve`, shots POSTed to /api/shots (skipped while the
#    binary has no serve command or no inject route).
# Usage: bench/ws_fanout.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: ws_fanout.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3  # Debian's, with python3-websockets
work=$(mktemp -d)
broker_pid=""
cleanup() {
  if [ -n "$broker_pid" ]; then kill "$broker_pid" 2>/dev/null || true; wait "$broker_pid" 2>/dev/null || true; fi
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
