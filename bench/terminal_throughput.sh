#!/usr/bin/env bash
# Terminal output from the shell to the page: under Xvfb a document page
# counts the "output" bytes while its shell cats a 64 MiB file (no line
# feeds, so the terminal passes it unchanged); in the same run a bare reader
# (script(1)) drains the same cat on a pseudo-terminal. Prints both rates,
# their ratio, and how far the application's peak resident memory rose over
# its idle level. Run by hand on a quiet machine; CI never runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
size_mib=${SIZE_MIB:-64}
# BUILD=build/debug measures an existing build instead (figures of a Debug
# build are not worth recording).
build=${BUILD:-}
if [[ -z "$build" ]]; then
  build=build/release
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLORA_BENCH=OFF >/dev/null
  cmake --build "$build" --parallel 3 --target quillora >/dev/null
fi

# APP names an executable to measure instead of the build's own (a copy
# kept from before a change, so that the two can be run interleaved).
app_bin=${APP:-$root/$build/src/quillora}

work=$(mktemp -d)
source bench/xvfb.sh
start_xvfb "$work"
app=
finish() {
  if [[ -n "$app" ]]; then
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  fi
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
display=$(xvfb_display "$work")

file="$work/output.txt"
head -c "${size_mib}M" /dev/zero | tr '\0' 'x' >"$file"
bytes=$(stat -c %s "$file")
mkdir -p "$work/home" "$work/pages" "$work/decks"
cp bench/pages/terminal-throughput.html "$work/pages/"
printf '===\ntitle: bench\n===\n[title: bench]\n' >"$work/decks/bench.vexa"

# The bare reader: a pseudo-terminal drained as fast as script(1) can.
start=$(date +%s%N)
script -qfec "cat '$file'" /dev/null >/dev/null
bare_ns=$(($(date +%s%N) - start))

HOME="$work/home" SHELL=/bin/bash DISPLAY=$display QUILLORA_BENCH_FILE="$file" \
  VEXA_REPO="$root/standin/cli" VEXA_STANDIN_PAGES="$work/pages" VEXA_STANDIN_START=terminal-throughput.html \
  "$app_bin" "$work/decks/bench.vexa" >/dev/null 2>&1 &
app=$!

# The runner shares the cores it measures, so it waits without starting a
# process per look: a read with a time-out on a FIFO that nothing writes
# (opened read-write, so the open itself does not block) is a pause inside
# bash. The page times the run itself, so how late this notices the result
# does not change the figure.
mkfifo "$work/pause"
exec 4<>"$work/pause"
pause() { read -rt "$1" -u 4 _ || true; }
wait_for() {
  local deadline=$((SECONDS + 600))
  while ((SECONDS < deadline)); do
    [[ -s "$1" ]] && return 0
    pause 0.5
  done
  echo "timed out waiting for $1" >&2
  exit 1
}
kib() { awk -v key="$1:" '$1 == key {print $2}' "/proc/$app/status"; }

wait_for "$work/pages/results/idle.json"
idle_kib=$(kib VmRSS)
wait_for "$work/pages/results/throughput.json"
peak_kib=$(kib VmHWM)
result=$(cat "$work/pages/results/throughput.json")

awk -v bytes="$bytes" -v bare_ns="$bare_ns" -v idle="$idle_kib" -v peak="$peak_kib" -v result="$result" 'BEGIN {
  match(result, /"bytes":[0-9]+/); counted = substr(result, RSTART + 8, RLENGTH - 8);
  match(result, /"ms":[0-9.]+/); ms = substr(result, RSTART + 5, RLENGTH - 5);
  page = counted / (ms / 1000) / 1e6;
  bare = bytes / (bare_ns / 1e9) / 1e6;
  printf "file %d bytes; page counted %d bytes\n", bytes, counted;
  printf "page %.1f MB/s, bare pty reader %.1f MB/s, ratio %.2f\n", page, bare, page / bare;
  printf "application peak RSS %.1f MB over idle (idle %.1f MB)\n", (peak - idle) / 1024, idle / 1024;
}'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
