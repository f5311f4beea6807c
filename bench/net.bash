# Sourced by the benchmarks that start servers.
#
# free_port: a port nobody listens on, below the range of the ports the kernel picks for
# outgoing connections (a burst of clients may hold any of those, and a server could not
# bind it).
# wait_http PORT: waits until GET /health answers on PORT (at most 10 s).
# wrk_p99: the p99 in microseconds of the `wrk --latency` report on standard input.
# median: the median of the numbers on standard input, one per line.
# stop_servers: stops every process in the array `pids` and removes `$work` (a trap on EXIT).
# start_nginx DIR CPUS WORKERS CONNECTIONS HTTP: nginx on the cores CPUS with WORKERS worker
# processes, its configuration, pid and log under DIR, HTTP the body of its http block; sets
# NGINX_PID.

free_port() {
  local p low
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range
  (( low > 11000 )) || low=32768
  while :; do
    p=$((10000 + RANDOM % (low - 10000)))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
}

wait_http() {
  for _ in $(seq 1 500); do
    curl -s -o /dev/null "http://127.0.0.1:$1/health" && return 0
    sleep 0.02
  done
  echo "nothing answers on port $1" >&2
  return 1
}

wrk_p99() {
  awk '$1 == "99%" { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
                     f = (u == "us") ? 1 : (u == "ms") ? 1000 : 1000000; printf "%.0f", v * f }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

stop_servers() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

start_nginx() {
  local dir=$1 cpus=$2 workers=$3 connections=$4 http=$5
  mkdir -p "$dir"
  cat >"$dir/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections $connections; }
http {
$http
}
CONF
  taskset -c "$cpus" nginx -c "$dir/nginx.conf" -p "$dir" >/dev/null 2>&1 &
  NGINX_PID=$!
}
