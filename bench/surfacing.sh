#!/usr/bin/env bash
# Surfacing jobs never slow the agent: inject answer time while every inject forces a
# canvas open through stand-in desktop tools that take 2 s per run, against the same
# injects into a broker where no job can start. Two brokers side by side, injects
# alternated; ratio of medians (target <= 1.1). Inputs: the Chromium screenshots of
# ../shared/bench-images and a generated photo (bench_images).
# Usage: bench/surfacing.sh BUILD_DIR
set -euo pipefail
# The quiet broker is broker_env's (no job can start); the busy one is started beside it.
source "$(dirname "$0")/broker_env.bash" "${1:?usage: surfacing.sh BUILD_DIR}"
source "$(dirname "$0")/compare.bash"
build=$(cd "$1" && pwd)
bin="$build/bench"
here=$(cd "$(dirname "$0")" && pwd)
quiet=$port
busy_pid=
stop_both() {
  # The busy broker leads its own process group, with the stand-ins its jobs started.
  if [ -n "$busy_pid" ]; then kill -- "-$busy_pid" 2>/dev/null || true; wait "$busy_pid" 2>/dev/null || true; fi
  stop_broker 2>/dev/null || { sleep 1; rm -rf "$work"; }
}
trap stop_both EXIT

mkdir -p "$work/bin"
for tool in kevo-desktop kevo-cli kevo-vscode; do ln -s "$here/../tests/fakes/$tool" "$work/bin/$tool"; done

# Job control gives the busy broker a process group of its own, in this script's session:
# the scheduler shares the CPU between sessions, so both brokers and every tool the jobs
# start must be in the same one.
busy=$(free_port)
mkdir -p "$work/busy/home"
set -m
env -u VISTREL_NO_FORCE_OPEN HOME="$work/busy/home" PATH="$work/bin:$PATH" \
  VSCODE_PROXY_URI='http://127.0.0.1:{{port}}/' FAKE_TOOLS_LOG="$work/calls.log" FAKE_TOOLS_STATE="$work/state" \
  FAKE_KC_DELAY=2 FAKE_KD_DELAY=2 "$exe" serve --port "$busy" --data-dir "$work/busy/data" >"$work/busy/broker.log" 2>&1 &
busy_pid=$!
set +m
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$busy/health" && break
  sleep 0.05
done
curl -s -o /dev/null "http://127.0.0.1:$busy/health" || { cat "$work/busy/broker.log" >&2; exit 1; }

mapfile -t images < <(bench_images)

result=$(/usr/bin/python3 "$here/surfacing.py" "$quiet" "$busy" 100 "${images[@]}")
sleep 1  # let the last jobs reach their first tool run before counting
runs=$(wc -l <"$work/calls.log")
jq -r --arg runs "$runs" '
  "inject answer while surfacing jobs run: \(.busy_ms * 10 | round / 10) ms with a forced opening on every inject " +
  "(\(.forced) of \(.rounds) announced, \($runs) stand-in tool runs of 2 s started), " +
  "\(.quiet_ms * 10 | round / 10) ms with no jobs, ratio of medians \(.ratio * 100 | round / 100) (target <= 1.1)"' \
  <<<"$result"
read -r busy_ms quiet_ms ratio < <(jq -r '"\(.busy_ms * 10 | round / 10) \(.quiet_ms * 10 | round / 10) \(.ratio * 100 | round / 100)"' <<<"$result")
table_row surfacing "inject answer while every inject forces a canvas open (2 s stand-in tools)" "$busy_ms ms" \
  "$quiet_ms ms, no jobs" "$ratio" "<= 1.1"
