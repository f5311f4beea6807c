#!/usr/bin/env bash
# Surfacing jobs never slow the agent: inject answer time while every inject forces a
# canvas open through stand-in desktop tools that take 2 s per run, against the same
# injects into a broker where no job can start. Two brokers side by side, injects
# alternated; ratio of medians (target <= 1.1). Inputs: the two Chromium screenshots of
# /work/shared/bench-images (when present) and a generated photo.
# Usage: bench/surfacing.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: surfacing.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
exe="$build/kevo-vistrel"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]+"${pids[@]}"}"; do
    # Each broker leads its own process group, with the stand-ins its jobs started.
    kill -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }
}
trap cleanup EXIT

free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
}

# start_broker NAME VAR=VALUE...: a broker on a free port in a process group of its own
# (job control), but in this script's session: the scheduler shares the CPU between
# sessions, so both brokers and every tool the jobs start must be in the same one.
# Sets $started_port (not run in a subshell, so that the broker stays this script's job).
start_broker() {
  local name=$1 port
  shift
  port=$(free_port)
  mkdir -p "$work/$name/home"
  set -m
  env -u VISTREL_NO_FORCE_OPEN -u VSCODE_PROXY_URI HOME="$work/$name/home" "$@" "$exe" serve --port "$port" \
    --data-dir "$work/$name/data" >"$work/$name/broker.log" 2>&1 &
  pids+=($!)
  set +m
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/health" && break
    sleep 0.05
  done
  curl -s -o /dev/null "http://127.0.0.1:$port/health" || { cat "$work/$name/broker.log" >&2; exit 1; }
  started_port=$port
}

mkdir -p "$work/bin"
for tool in kevo-desktop kevo-cli kevo-vscode; do ln -s "$here/../tests/fakes/$tool" "$work/bin/$tool"; done

start_broker quiet VISTREL_NO_FORCE_OPEN=1
quiet=$started_port
start_broker busy PATH="$work/bin:$PATH" VSCODE_PROXY_URI='http://127.0.0.1:{{port}}/' \
  FAKE_TOOLS_LOG="$work/calls.log" FAKE_TOOLS_STATE="$work/state" FAKE_KC_DELAY=2 FAKE_KD_DELAY=2
busy=$started_port

images=()
for shot in /work/shared/bench-images/*.png; do [ -f "$shot" ] && images+=("$shot"); done
"$build/bench/make_test_png" photo "$work/photo.png" 1920 1080
images+=("$work/photo.png")

result=$(/usr/bin/python3 "$here/surfacing.py" "$quiet" "$busy" 100 "${images[@]}")
sleep 1  # let the last jobs reach their first tool run before counting
runs=$(wc -l <"$work/calls.log")
jq -r --arg runs "$runs" '
  "inject answer while surfacing jobs run: \(.busy_ms * 10 | round / 10) ms with a forced opening on every inject " +
  "(\(.forced) of \(.rounds) announced, \($runs) stand-in tool runs of 2 s started), " +
  "\(.quiet_ms * 10 | round / 10) ms with no jobs, ratio of medians \(.ratio * 100 | round / 100) (target <= 1.1)"' \
  <<<"$result"
