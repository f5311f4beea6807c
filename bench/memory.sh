#!/usr/bin/env bash
# Resident memory of an idle broker after 1,000 injects of the bench screenshots (four
# clients at a time), against the same broker idle after its start.
# Usage: bench/memory.sh BUILD_DIR   (INJECTS: how many)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/broker_env.bash" "${1:?usage: memory.sh BUILD_DIR}"
bin="$1/bench"
source "$here/compare.bash"
source "$here/inject_bodies.bash"
injects=${INJECTS:-1000}

rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$broker_pid/status"; }

sleep 2  # the retention task's first pass
start=$(rss_kb)
mapfile -t screenshots < <(bench_images | grep -v '/photo-')
inject_many "$port" memory "$injects" 4 "${screenshots[@]}"
sleep 3  # idle: what is still held now stays held
after=$(rss_kb)
peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$broker_pid/status")
threads=$(awk '/^Threads/ { print $2 }' "/proc/$broker_pid/status")
ratio=$(awk -v a="$after" -v s="$start" 'BEGIN { printf "%.2f", a / s }')
echo "resident memory idle after start $((start / 1024)) MB, idle after $injects injects $((after / 1024)) MB" \
  "(peak $((peak / 1024)) MB, $threads threads), ratio $ratio (target <= 2)"
table_row memory "resident memory after $injects injects, idle" "$((after / 1024)) MB" \
  "idle after start $((start / 1024)) MB" "$ratio" "<= 2"
