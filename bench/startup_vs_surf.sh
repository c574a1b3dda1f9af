#!/usr/bin/env bash
# Side by side, on one virtual display, runs interleaved: the time from
# process start until the home page is drawn on screen, and the memory
# (PSS) of the whole process tree (the web views' helper processes
# included) a few seconds later, for Quillora and for surf (a minimal
# WebKitGTK browser) showing the same home page. Both sides end their time
# at the same event: `bench_paint_probe` watches the display and stops the
# clock when the home view's buttons (their exact fill colour) are on
# screen. Quillora's window is hidden until its page reports its first
# view, surf's is mapped at once and paints the page later; neither counts
# as drawn before those pixels are there. Run by hand on a quiet machine;
# CI never runs it.
#
# Prints one line per run, then "quillora <ms> <MB>" and "surf <ms> <MB>"
# (medians: ms to the drawn page, MB of PSS), their ratios, the load
# average, and the median of each start-up phase of Quillora taken from its
# debug log ("quillora-startup" lines), in ms from process start.
#
# RUNS (default 7) sets the runs per side; CPUS pins both sides to those
# processors with taskset (for example CPUS=4-7); BUILD names an existing
# build folder instead of build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source bench/proc_memory.sh
runs=${RUNS:-7}
settle=${SETTLE:-4}
# The home view's buttons are filled with the panel colour, which neither
# the start-up screen nor surf's chrome use.
home_colour=26262d
home_pixels=1500

build=${BUILD:-}
if [[ -z "$build" ]]; then
  scripts/install-deps
  build=build/release
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLORA_BENCH=ON >/dev/null
  cmake --build "$build" --parallel 3 --target quillora bench_paint_probe >/dev/null
fi
command -v surf >/dev/null || apt-get install -y -q --no-install-recommends surf >/dev/null
probe="$root/$build/bench/bench_paint_probe"
pin=()
[[ -n "${CPUS:-}" ]] && pin=(taskset -c "$CPUS")

work=$(mktemp -d)
source bench/xvfb.sh
start_xvfb "$work"
server=
running=
finish() {
  kill ${running:+"$running"} "$xvfb" ${server:+"$server"} 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
DISPLAY=$(xvfb_display "$work")
export DISPLAY

# The home page, served the same way to both: surf loads a loopback copy of
# the interface, the application its embedded copy.
page_port=$((20000 + RANDOM % 10000))
(cd web && exec python3 -m http.server "$page_port" --bind 127.0.0.1 >/dev/null 2>&1) &
server=$!
wait_up "the page server" curl -sf "http://127.0.0.1:$page_port/index.html"

results="$work/results"
phases="$work/phases"
size=
measure() {
  local label=$1
  shift
  # A start-up reports no progress both sides share (ours keeps its window
  # hidden until its page shows, surf maps at once): the probe waits as
  # long as only a hang takes, and a run that reaches that ends the
  # benchmark instead of being left out of the medians, which would keep
  # the fast runs only.
  coproc PROBE { "$probe" "$home_colour" "$home_pixels" $((bench_patience_seconds * 1000)) ${size:+"$size"}; }
  local ready
  read -r ready <&"${PROBE[0]}"
  local start
  start=$(date +%s%6N)
  HOME="$work/home-$label" G_MESSAGES_DEBUG=quillora-startup "${pin[@]}" "$@" >"$work/log-$label" 2>&1 &
  local pid=$!
  running=$pid
  local drawn
  read -r drawn <&"${PROBE[0]}" || drawn=timeout
  wait "$PROBE_PID" 2>/dev/null || true
  if [[ ! "$drawn" =~ ^[0-9]+$ ]]; then
    echo "$label: the home page was not drawn within $bench_patience_seconds s" >&2
    exit 1
  fi
  local ms=$(((drawn - start) / 1000))
  sleep "$settle"
  local kib
  kib=$(tree_pss_kib "$pid")
  tree_names "$pid" | while read -r name child; do
    echo "$label $name $(process_kib "$child")" >>"$work/per-process"
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  running=
  # The window must be gone from the screen before the next probe starts.
  sleep 0.5
  echo "$label $ms $kib" >>"$results"
  echo "run: $label $ms ms, $((kib / 1024)) MB"
  if [[ "$label" == quillora ]]; then
    awk -v start="$start" '/quillora-startup-DEBUG/ {
        for (i = 1; i <= NF; ++i) if ($i ~ /^[0-9]+$/ && length($i) >= 16) break;
        if (i >= NF) next;
        phase = $(i + 1); for (j = i + 2; j <= NF; ++j) phase = phase " " $j;
        if (!(phase in seen)) { seen[phase] = 1; printf "%s\t%.1f\n", phase, ($i - start) / 1000 }
      }' "$work/log-$label" >>"$phases"
  fi
}

for _ in $(seq "$runs"); do
  measure quillora "$root/$build/src/quillora"
  # surf's own window is 800 x 600: drawn at the application's 1440 x 900.
  size=1440x900 measure surf surf "http://127.0.0.1:$page_port/index.html?start=home"
done

echo
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for label in quillora surf; do
  ms=$(awk -v l="$label" '$1 == l {print $2}' "$results" | median)
  kib=$(awk -v l="$label" '$1 == l {print $3}' "$results" | median)
  echo "$label $ms $((kib / 1024))"
  declare "ms_$label=$ms" "kib_$label=$kib"
done
awk -v a="$ms_quillora" -v b="$ms_surf" -v c="$kib_quillora" -v d="$kib_surf" \
  'BEGIN {printf "ratio time %.2fx, memory %.2fx\n", a / b, c / d}'

echo
echo "median PSS per process (MB)"
awk '{key = $1 " " $2; v[key] = v[key] " " $3} END {for (k in v) print k, v[k]}' "$work/per-process" | sort |
  while read -r label name values; do
    echo "$label $name $(($(tr ' ' '\n' <<<"$values" | median) / 1024))"
  done

echo
echo "Quillora start-up phases (median ms from process start)"
cut -f1 "$phases" | awk '!seen[$0]++' | while read -r phase; do
  printf '%-40s %s\n' "$phase" "$(awk -F'\t' -v p="$phase" '$1 == p {print $2}' "$phases" | median)"
done
