# Sourced by the broker benchmarks: starts `kevo-vistrel serve` on a free port with a
# temporary data directory and HOME, and stops it on exit. Sets $exe, $work, $port.
# With BROKER_CPUS set (a taskset list), the broker starts on those processors, so that its
# network threads follow them from the start.
exe="$(cd "$1" && pwd)/kevo-vistrel"
work=$(mktemp -d)
broker_pid=
source "$(dirname "${BASH_SOURCE[0]}")/net.bash"

stop_broker() {
  if [ -n "$broker_pid" ]; then kill "$broker_pid" 2>/dev/null || true; wait "$broker_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap stop_broker EXIT

port=$(free_port)
mkdir -p "$work/home"
launch=()
if [ -n "${BROKER_CPUS:-}" ]; then launch=(taskset -c "$BROKER_CPUS"); fi
HOME="$work/home" VISTREL_NO_FORCE_OPEN=1 "${launch[@]}" "$exe" serve --port "$port" --data-dir "$work/data" \
  >"$work/broker.log" 2>&1 &
broker_pid=$!
wait_http "$port" || { cat "$work/broker.log" >&2; exit 1; }
