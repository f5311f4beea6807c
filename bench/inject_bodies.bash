# Sourced by the broker benchmarks that fill a broker with real shots.
#
# inject_many PORT CHANNEL COUNT PARALLEL IMAGE...: POSTs COUNT shots to "/api/shots", the
# images in turn, each with its own description ("bench shot N"), PARALLEL at a time; fails
# when one is not answered 200.
: "${work:?inject_bodies.bash needs \$work}"

inject_many() {
  local port=$1 channel=$2 count=$3 parallel=$4 i img b64 status pid
  shift 4
  local images=("$@") encoded=() pids=()
  for img in "${images[@]}"; do
    b64="$work/$(basename "$img").b64"
    [ -s "$b64" ] || base64 -w0 "$img" >"$b64"
    encoded+=("$b64")
  done
  : >"$work/inject-status"
  for i in $(seq "$count"); do
    b64=${encoded[$(( (i - 1) % ${#encoded[@]} ))]}
    { { printf '{"channel":"%s","description":"bench shot %d","image":"data:image/png;base64,' "$channel" "$i"
        cat "$b64"
        printf '"}'; } |
        curl -s -o /dev/null -w '%{http_code}\n' -H 'Content-Type: application/json' --data-binary @- \
          "http://127.0.0.1:$port/api/shots" >>"$work/inject-status"; } &
    pids+=($!)
    # Only these: a bare `wait` would also wait for the broker.
    if (( i % parallel == 0 )); then
      for pid in "${pids[@]}"; do wait "$pid"; done
      pids=()
    fi
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  status=$(sort -u "$work/inject-status" | paste -sd,)
  if [ "$status" != 200 ]; then
    echo "inject_many: answers $status" >&2
    return 1
  fi
}
