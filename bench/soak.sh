#!/usr/bin/env bash
# Long use leaves nothing behind. Under Xvfb (with openbox, so a window can
# be closed as its close button does) the application runs the page
# bench/pages/soak.html in three separate runs:
#   windows  N document windows opened (desktop_open_recent_path) and closed
#            (WM_DELETE_WINDOW through wmctrl), one a cycle;
#   ipc      M IPC calls (forget_pdf), 100 a cycle;
#   menu     T toggles of desktop_set_menu_memos_shown (each rebuilds the
#            menus), one a cycle.
# Every 100 cycles it samples the application's RSS, anonymous memory,
# descriptors, threads and child processes from /proc, and the file-backed
# and shared-memory parts of RSS (libraries paging in, X and WebKit shared
# buffers: they move RSS without any leak), and prints the growth from the
# end of the warm-up to the last sample. Run by hand; CI never runs
# it. WINDOWS, CALLS, TOGGLES, WARMUP (cycles) and PHASES change the plan;
# WAIT (seconds, 120) bounds each wait for the page or a window; WRAP runs
# the application under a tool (WRAP="heaptrack -o file");
# BUILD=build/debug measures an existing build instead of a Release one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
windows=${WINDOWS:-1000}
calls=${CALLS:-100000}
toggles=${TOGGLES:-4000}
warmup=${WARMUP:-100}
phases=${PHASES:-windows ipc menu}
build=${BUILD:-}
if [[ -z "$build" ]]; then
  build=build/release
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLORA_BENCH=OFF >/dev/null
  cmake --build "$build" --parallel 4 --target quillora >/dev/null
fi
for tool in Xvfb openbox wmctrl; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps" >&2; exit 1; }
done

work=$(mktemp -d /tmp/quillora-soak-XXXXXX)
display=":$((200 + RANDOM % 50))"
Xvfb "$display" -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
manager=
app=
wrapper=
stop_app() {
  if [[ -n "$app" ]]; then
    kill "$app" 2>/dev/null || true
    wait "${wrapper:-$app}" 2>/dev/null || true
    app=
    wrapper=
  fi
}
finish() {
  stop_app
  [[ -n "$manager" ]] && kill "$manager" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  if [[ -n ${KEEP:-} ]]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap finish EXIT
for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display openbox --sm-disable >/dev/null 2>&1 &
manager=$!

mkdir -p "$work/home" "$work/pages" "$work/decks"
cp bench/pages/soak.html "$work/pages/"
printf '===\ntitle: soak\n===\n[title: soak]\n' >"$work/decks/soak-main.vexa"
printf '===\ntitle: doc\n===\n[title: doc]\n' >"$work/decks/soak-doc.vexa"
results="$work/pages/results"

# Waits (bounded: 120 s) until the file exists.
wait_for() {
  local deadline=$((SECONDS + ${WAIT:-120}))
  while ((SECONDS < deadline)); do
    [[ -e "$1" ]] && return 0
    sleep 0.01
  done
  echo "timed out waiting for $1" >&2
  exit 1
}
field() { awk -v key="$1:" '$1 == key {print $2}' "/proc/$app/status"; }
children() { cat /proc/"$app"/task/*/children 2>/dev/null | wc -w; }
descriptors() { ls /proc/"$app"/fd | wc -l; }
doc_listed() { DISPLAY=$display wmctrl -l 2>/dev/null | grep -q 'soak-doc\.vexa'; }

# Closes the document window as its close button does. Asked again only
# when nothing happened for a while: the window may hold the close back for
# its page's hand-over. The page can report before the window manager has
# mapped its window, so the window is first waited for: closing too early
# would leave it open, and the next open would only bring it forward.
close_doc() {
  rm -f "$results/opened.json"
  local deadline=$((SECONDS + ${WAIT:-120})) next=0
  until doc_listed; do
    ((SECONDS < deadline)) || { echo "the document window never showed" >&2; exit 1; }
    sleep 0.01
  done
  while doc_listed; do
    if ((SECONDS >= next)); then
      DISPLAY=$display wmctrl -c soak-doc.vexa >/dev/null 2>&1 || true
      next=$((SECONDS + 5))
    fi
    ((SECONDS < deadline)) || { echo "the document window never closed" >&2; exit 1; }
    sleep 0.01
  done
}

# One line a sample; the growth from the warm-up's end to the last sample.
sample() {
  local cycle=$1
  local line="$cycle $(field VmRSS) $(field RssAnon) $(descriptors) $(field Threads) $(children) $(field RssFile) $(field RssShmem)"
  echo "$line" >>"$work/samples"
  printf '%8s %10s %10s %6s %8s %9s %10s %10s\n' $line
}
report() {
  local name=$1 unit=$2
  awk -v warm="$warmup" -v name="$name" -v unit="$unit" '
    $1 >= warm && !base { base = 1; c0 = $1; r0 = $2; a0 = $3; f0 = $4; t0 = $5; k0 = $6; m0 = $7; s0 = $8 }
    { c = $1; r = $2; a = $3; f = $4; t = $5; k = $6; m = $7; s = $8 }
    END {
      if (!base || c == c0) { print name ": not enough cycles after the warm-up"; exit }
      printf "%s: cycles %d..%d: RSS %.1f -> %.1f MB (%+.1f%%, %+.2f KB a %s), anonymous %+.1f MB (%+.2f KB a %s), file-backed %+.1f MB, shared memory %+.1f MB, descriptors %+d, threads %+d, children %+d\n",
        name, c0, c, r0 / 1024, r / 1024, (r - r0) * 100 / r0, (r - r0) / (c - c0), unit, (a - a0) / 1024,
        (a - a0) / (c - c0), unit, (m - m0) / 1024, (s - s0) / 1024, f - f0, t - t0, k - k0
    }' "$work/samples"
}

# mode, steps, calls or toggles a step, cycles a step, steps between
# samples, unit name.
run_phase() {
  local mode=$1 steps=$2 per_step=$3 cycles=$4 every=$5 unit=$6
  rm -rf "$results" "$work/samples"
  mkdir -p "$results"
  printf '{"mode":"%s","steps":%d,"perStep":%d}\n' "$mode" "$steps" "$per_step" >"$work/pages/plan.json"
  HOME="$work/home" SHELL=/bin/bash DISPLAY=$display \
    VEXA_REPO="$root/standin/cli" VEXA_STANDIN_PAGES="$work/pages" VEXA_STANDIN_START=soak.html \
    ${WRAP:-} "$root/$build/src/quillora" "$work/decks/soak-main.vexa" "$work/decks/soak-doc.vexa" >"$work/app.log" 2>&1 &
  app=$!
  if [[ -n ${WRAP:-} ]]; then
    # A wrapper (WRAP="heaptrack -o file") runs the application as its child.
    wrapper=$app
    for _ in $(seq 600); do
      app=$(pgrep -P "$wrapper" -x quillora || true)
      [[ -n "$app" ]] && break
      sleep 0.1
    done
  fi
  wait_for "$results/opened.json"
  close_doc
  echo "== $mode (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  printf '%8s %10s %10s %6s %8s %9s %10s %10s\n' "$unit"s "RSS KB" "anon KB" "fds" "threads" "children" "file KB" "shmem KB"
  local step
  for step in $(seq "$steps"); do
    touch "$results/go-$step.json"
    if [[ $mode == windows ]]; then
      wait_for "$results/opened.json"
      close_doc
    fi
    wait_for "$results/done-$step.json"
    if ((step == 1 || step % every == 0)); then sample "$((step * cycles))"; fi
  done
  report "$mode" "$unit"
  stop_app
}

for phase in $phases; do
  case $phase in
    windows) run_phase windows "$windows" 1 1 100 cycle ;;
    ipc) run_phase ipc "$((calls / 100))" 100 1 100 cycle ;;
    menu) run_phase menu "$((toggles / 100))" 100 100 1 toggle ;;
  esac
done
