# Sourced by the benchmarks that time "/health" while clients inject screenshots.
#
# start_broker NAME EXE OUTPUT [ENV ARGUMENT...]: `EXE serve` on a free port with its own data
# directory and HOME under $work/NAME, both outputs to OUTPUT, run through env(1) with the
# arguments given (such as VISTREL_NO_FORCE_OPEN=1 or -u VSCODE_PROXY_URI); sets port_NAME
# and adds the broker to `pids`.
# screenshot_bodies IMAGES: the inject bodies of the 2560x1440 images in the folder IMAGES,
# written under $work, in the array `bodies`; fails when there is none.
# start_inject_load PORT SECONDS OUT: 16 clients (wrk) posting those bodies to "/api/shots"
# for SECONDS, in the background, wrk's report to OUT; sets LOAD_PID.
# health_p99 PORT SECONDS: the p99 of "/health" in microseconds, one client over SECONDS;
# fails when a request took longer than 2 s or never came back, so that a frozen broker never
# passes for a fast one.
: "${work:?health_load.bash needs \$work}"
health_load_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

start_broker() {
  local name=$1 exe=$2 output=$3 port
  shift 3
  port=$(free_port)
  mkdir -p "$work/$name/home"
  env "$@" HOME="$work/$name/home" "$exe" serve --port "$port" --data-dir "$work/$name/data" >"$output" 2>&1 &
  pids+=($!)
  wait_http "$port" || { [ -f "$output" ] && tail -20 "$output" >&2; return 1; }
  printf -v "port_$name" '%s' "$port"
}

screenshot_bodies() {
  local img body
  bodies=()
  for img in "$1"/*2560x1440*.png; do
    [ -e "$img" ] || continue
    body="$work/$(basename "$img" .png).json"
    { printf '{"channel":"load","description":"load %s","image":"data:image/png;base64,' "$(basename "$img" .png)"
      base64 -w0 "$img"
      printf '"}'; } >"$body"
    bodies+=("$body")
  done
  [ ${#bodies[@]} -gt 0 ] || { echo "no 2560x1440 images in $1" >&2; return 1; }
}

start_inject_load() {
  wrk -t4 -c16 -d"$2s" --timeout 30s -s "$health_load_dir/inject_load.lua" "http://127.0.0.1:$1/api/shots" \
    -- "${bodies[@]}" >"$3" &
  LOAD_PID=$!
}

health_p99() {
  local report p99
  report=$(wrk -t1 -c1 -d"$2s" --latency "http://127.0.0.1:$1/health")
  p99=$(wrk_p99 <<<"$report")
  # A request still waiting when wrk stops is not counted as timed out: no latency is told then.
  if [ -z "$p99" ] || grep -qE 'Socket errors:.*timeout [1-9]' <<<"$report"; then
    echo "\"/health\" on port $1 did not answer within 2 s: $(grep -E 'requests in|Socket errors' <<<"$report" | tr -s ' \n' ' ')" >&2
    return 1
  fi
  echo "$p99"
}
