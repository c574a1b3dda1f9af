#!/usr/bin/env bash
# How often an idle application wakes: the voluntary context switches of
# every thread of the whole process tree (the web and network processes
# and the session host included) over a quiet window, one thread a line,
# beside a bare WebKitGTK window (`bench_ipc_echo`) showing the same deck
# page served by the same stand-in session host. Both run in the same run,
# under one Xvfb of their own and inside a D-Bus session of their own.
#
# Two scenes:
#   deck      the application with one deck open, nothing running;
#   terminal  the same with a terminal open at an idle prompt (a page that
#             spawns a shell and waits) and an agent bridge client that
#             said hello and stays silent. The bare window shows the same
#             page, whose terminal calls it answers with nothing.
#
# Prints, per scene and side, one line per thread ("<side> <process>/
# <thread> <wakeups a second>", busiest first; threads of the same name in
# the same process are added up) and a total line. Run by hand on a quiet
# machine; CI never runs it.
#
# SETTLE (default 25) seconds before counting, WINDOW (default 30) seconds
# counted, SCENES (default "deck terminal"); BUILD names an existing build
# folder instead of build/release (its bench programs must be built); APP
# an executable to measure instead of the build's own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source bench/proc_memory.sh

# A D-Bus session of its own, so that no desktop service of the machine
# wakes either side.
if [[ -z "${IDLE_WAKEUPS_BUS:-}" ]]; then
  exec env IDLE_WAKEUPS_BUS=1 dbus-run-session -- "$0" "$@"
fi

settle=${SETTLE:-25}
window=${WINDOW:-30}
scenes=${SCENES:-deck terminal}
source bench/beside_bare.sh

mkdir -p "$work/decks" "$work/pages"
deck="$work/decks/welcome.vexa"
cp web/examples/welcome.vexa "$deck"
cp bench/pages/idle-terminal.html "$work/pages/"

# "<pid> <tid> <process> <thread> <voluntary switches>" for every thread of
# the trees of the given processes.
switches() {
  local pid task
  for pid in $(for each in "$@"; do tree_pids "$each"; done); do
    for task in /proc/"$pid"/task/*; do
      awk -v pid="$pid" -v tid="${task##*/}" -v process="$(cat /proc/"$pid"/comm 2>/dev/null)" \
        -v thread="$(cat "$task"/comm 2>/dev/null)" \
        '$1 == "voluntary_ctxt_switches:" {gsub(/ /, "_", process); gsub(/ /, "_", thread);
                                            print pid, tid, process, thread, $2}' "$task"/status 2>/dev/null || true
    done
  done
}

# Counts the trees of the processes after $1 over the window and prints
# their lines under the label $1.
count() {
  local label=$1
  shift
  sleep "$settle"
  switches "$@" >"$work/before"
  sleep "$window"
  switches "$@" >"$work/after"
  awk -v label="$label" -v window="$window" '
    NR == FNR {before[$2] = $5; next}
    {key = $3 "/" $4; start = ($2 in before) ? before[$2] : 0; woke[key] += $5 - start; total += $5 - start}
    END {
      for (key in woke) if (woke[key] > 0) printf "%s %s %.1f\n", label, key, woke[key] / window | "sort -k3 -rn";
      close("sort -k3 -rn");
      printf "%s total %.1f\n", label, total / window;
    }' "$work/before" "$work/after"
}

wait_file() {
  local deadline=$((SECONDS + 120))
  while ((SECONDS < deadline)); do
    [[ -s "$1" ]] && return 0
    sleep 0.2
  done
  echo "timed out waiting for $1" >&2
  exit 1
}

# A bridge client that says hello and then stays silent, as an idle agent.
silent_client() {
  python3 - "$1" <<'EOF' &
import os, socket, sys, time
folder = sys.argv[1]
for _ in range(600):
    if os.path.exists(os.path.join(folder, "app.sock")) and os.path.exists(os.path.join(folder, "token")):
        break
    time.sleep(0.1)
token = open(os.path.join(folder, "token")).read().strip()
client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
client.connect(f"/proc/self/fd/{fd}/app.sock")
client.sendall(('{"token": "%s", "clientName": "Idle agent"}\n' % token).encode())
client.recv(4096)
import signal
signal.pause()
EOF
  running+=($!)
}

run_app() {
  local scene=$1 home="$work/home-app-$1"
  mkdir -p "$home"
  local -a page_env=()
  [[ "$scene" == terminal ]] && page_env=(VEXA_STANDIN_PAGES="$work/pages" VEXA_STANDIN_START=idle-terminal.html)
  rm -rf "$work/pages/results"
  env HOME="$home" SHELL=/bin/bash VEXA_REPO="$root/standin/cli" "${page_env[@]}" "$app_bin" "$deck" \
    >"$work/app-$scene.log" 2>&1 &
  local app=$!
  running+=("$app")
  if [[ "$scene" == terminal ]]; then
    wait_file "$work/pages/results/ready.json"
    silent_client "$home/Library/Application Support/com.quillora.desktop/mcp"
  fi
  count "quillora-$scene" "$app"
  kill "$app" "${running[@]:1}" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  running=()
}

run_bare() {
  local scene=$1
  local -a page_env=()
  [[ "$scene" == terminal ]] && page_env=(VEXA_STANDIN_PAGES="$work/pages" VEXA_STANDIN_START=idle-terminal.html)
  coproc HOST { env "${page_env[@]}" node standin/cli/host/session-host.mjs standin/cli/bin/quillora serve "$deck" \
    --port 0 --no-browser 2>/dev/null; }
  local host=$HOST_PID url= line
  running+=("$host")
  while read -r line <&"${HOST[0]}"; do
    [[ "$line" == http://* ]] && url=$line && break
  done
  [[ -n "$url" ]] || { echo "the session host printed no address" >&2; exit 1; }
  mkdir -p "$work/bare-data-$scene"
  "$bare_bin" --data-dir "$work/bare-data-$scene" "$url" >/dev/null 2>&1 &
  local bare=$!
  running+=("$bare")
  # The bare window's session host is not its child: counted beside it.
  count "bare-$scene" "$bare" "$host"
  kill "$bare" "$host" 2>/dev/null || true
  wait "$bare" "$host" 2>/dev/null || true
  running=()
}

for scene in $scenes; do
  run_app "$scene"
  run_bare "$scene"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
