#!/usr/bin/env bash
# Typing in Source on a large deck: under Xvfb the real interface opens a
# generated deck (PAGES pages, about 20 MB at the default 60,000), opens
# Source and types keys after the first page's title; the page times each
# key to the next frame drawn, to the deck drawn again, and the longest time
# its thread was held meanwhile (the time a "pagehide" hand-over would wait
# for its answer). Prints the page's report as JSON. Run by hand; CI never
# runs it. STANDIN names another stand-in checkout's standin/cli (its
# dist/ is that checkout's web/) to measure an older interface with the
# same application.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
pages=${PAGES:-60000}
# BUILD=build/debug measures an existing build instead.
build=${BUILD:-}
if [[ -z "$build" ]]; then
  build=build/release
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLORA_BENCH=OFF >/dev/null
  cmake --build "$build" --parallel 3 --target quillora >/dev/null
fi
# APP names an executable to measure instead of the build's own (a copy
# kept from before a change).
app_bin=${APP:-$root/$build/src/quillora}

work=$(mktemp -d)
source bench/xvfb.sh
start_xvfb "$work"
app=
finish() {
  if [[ -n "$app" ]]; then
    kill -KILL "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  fi
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
display=$(xvfb_display "$work")

mkdir -p "$work/home" "$work/pages" "$work/decks"
cp bench/pages/key-to-screen.html "$work/pages/"
awk -v pages="$pages" 'BEGIN {
  line = sprintf("%300s", ""); gsub(/ /, "lorem ", line); line = substr(line, 1, 300);
  printf "===\ntitle: Large\n===\n";
  for (p = 1; p <= pages; p++) printf "+++\n[title: Page %d]\n%s\n", p, line;
}' >"$work/decks/large.vexa"
echo "deck: $(stat -c %s "$work/decks/large.vexa") bytes, $pages pages" >&2

HOME="$work/home" DISPLAY=$display VEXA_REPO="${STANDIN:-$root/standin/cli}" VEXA_STANDIN_PAGES="$work/pages" \
  VEXA_STANDIN_START=key-to-screen.html "$app_bin" "$work/decks/large.vexa" >/dev/null 2>&1 &
app=$!

mkfifo "$work/pause"
exec 4<>"$work/pause"
# The page posts after each step; past LIMIT seconds what it reported so
# far is the figure (a step that never ended is missing from it).
result="$work/pages/results/key-to-screen.json"
deadline=$((SECONDS + ${LIMIT:-1200}))
until grep -qs '"done":true' "$result"; do
  if ((SECONDS > deadline)); then echo "timed out after ${LIMIT:-1200} s; reported so far:" >&2; break; fi
  read -rt 1 -u 4 _ || true
done
cat "$result" 2>/dev/null || echo "{}"; echo
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
