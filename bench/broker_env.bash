# Sourced by the broker benchmarks: starts `kevo-vistrel serve` on a free port with a
# temporary data directory and HOME, and stops it on exit. Sets $exe, $work, $port.
exe="$(cd "$1" && pwd)/kevo-vistrel"
work=$(mktemp -d)
broker_pid=

stop_broker() {
  if [ -n "$broker_pid" ]; then kill "$broker_pid" 2>/dev/null || true; wait "$broker_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap stop_broker EXIT

# A port nobody listens on, below the range of the ports the kernel picks for outgoing
# connections: a burst of clients may hold any of those, and a broker could not bind it.
free_port() {
  local p low
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range
  (( low > 11000 )) || low=32768
  while :; do
    p=$((10000 + RANDOM % (low - 10000)))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
}

port=$(free_port)
mkdir -p "$work/home"
HOME="$work/home" VISTREL_NO_FORCE_OPEN=1 "$exe" serve --port "$port" --data-dir "$work/data" \
  >"$work/broker.log" 2>&1 &
broker_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/health" && break
  sleep 0.05
done
curl -s -o /dev/null "http://127.0.0.1:$port/health" || { cat "$work/broker.log" >&2; exit 1; }
