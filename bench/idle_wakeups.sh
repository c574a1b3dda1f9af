#!/usr/bin/env bash
# How often an idle application wakes: the voluntary context switches a
# second of every thread of the whole process tree (the web and network
# processes and the session host included), one thread a line, in each
# state a user leaves a window in, beside a bare WebKitGTK window
# (`bench_ipc_echo`) showing the same deck page served by the same stand-in
# session host. All run in the same run, one after another, under one Xvfb
# of their own with a window manager (openbox, for full screen and
# presenting) and inside a D-Bus session of their own.
#
# The states (STATES, default all of them, in this order):
#   deck                the deck alone, nothing running;
#   source, agents, git, assistant, speech, updates, github
#                       that panel open (agents: "Connected agents", with a
#                       bridge client that said hello and stays silent);
#   agent               the Agent panel with a session of the stand-in
#                       agent (tests/standins/acp-agent) after one turn;
#   terminal            the Terminal panel at an idle prompt, focused;
#   terminal-unfocused  the same with the focus elsewhere;
#   present             presenting on the window's display with the
#                       presenter console;
#   fullscreen          the deck alone, the window full screen;
#   start               the start page (the application opened without a
#                       deck);
#   input               not the interface: a page with one focused text
#                       field and nothing else (bench/pages/idle-input.html),
#                       the engine's own floor for a focused field.
# Each state is the real interface driven by a page of the stand-in's test
# pages (bench/pages/idle-state.html, as idle-<state>.html; a state with a
# page of its own, bench/pages/idle-<state>.html, uses that) that clicks
# what a person would and reports when it is there. BARE (default "deck
# terminal input") names the states the bare window is shown in (its calls
# answered with nothing: the terminal is the same emulator, focused, with
# no shell behind it; "present" is the presenter console's page, fed the
# deck by the page itself), the first of them before ours and again after,
# so that ours is bracketed by it. The application keeps the engine's text
# caret steady, and so does the bare window (GTK's setting in a HOME of
# its own), so that both show the same caret; BARE_CARET=blink leaves the
# bare window the engine's default, a blinking one.
#
# Every thread of the tree is read in one pass over /proc a snapshot, and
# each thread's count is divided by its own interval (the time between its
# two reads), so that a slow snapshot on a busy machine does not inflate
# the figures.
#
# Prints, per state and side, one line per thread ("<side>-<state>
# <process>/<thread> <wakeups a second>", busiest first; threads of the
# same name in the same process are added up) and a total line, then a
# summary: the whole tree and the freeze watchdog's thread per state. Run
# by hand; CI never runs it.
#
# SETTLE (default 25) seconds after the state is reached before counting,
# WINDOW (default 30) seconds counted; BUILD names an existing build folder
# instead of build/release (its bench programs must be built); APP an
# executable to measure instead of the build's own; STANDIN another
# stand-in checkout's standin/cli (its dist/ is that checkout's web/) to
# measure an older interface with the same application.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source bench/proc_memory.sh

# A D-Bus session of its own, so that no desktop service of the machine
# wakes either side, and a runtime folder of its own: the accessibility
# bus that session starts listens there (else at one path under HOME's
# cache that every session of the same user on the machine shares, so a
# window here could reach another run's bus, or none).
if [[ -z "${IDLE_WAKEUPS_BUS:-}" ]]; then
  runtime=$(mktemp -d)
  trap 'rm -rf "$runtime"' EXIT
  env IDLE_WAKEUPS_BUS=1 XDG_RUNTIME_DIR="$runtime" dbus-run-session -- "$0" "$@"
  exit
fi

settle=${SETTLE:-25}
window=${WINDOW:-30}
states=${STATES:-deck source agents agent git terminal terminal-unfocused assistant speech updates github present fullscreen start input}
bare_states=${BARE:-deck terminal input}
standin=${STANDIN:-$root/standin/cli}
source bench/beside_bare.sh

openbox --sm-disable >/dev/null 2>&1 &
running+=($!)
# What runs for the whole run; each state's own processes are ended with it.
base=("${running[@]}")

# The deck in a repository of its own, as a deck kept in git is.
mkdir -p "$work/decks" "$work/pages"
deck="$work/decks/welcome.vexa"
cp web/examples/welcome.vexa "$deck"
git -C "$work/decks" init -q
git -C "$work/decks" add welcome.vexa
git -C "$work/decks" -c user.name=Bench -c user.email=bench@localhost commit -qm "The deck"
for state in $states $bare_states; do
  page=bench/pages/idle-$state.html
  [[ -f "$page" ]] || page=bench/pages/idle-state.html
  cp "$page" "$work/pages/idle-$state.html"
done

# snap ROOT...: "<pid> <tid> <seconds> <process> <thread> <voluntary
# switches>" for every thread of the trees of the given processes, in one
# pass, each line with the moment its thread was read.
# rates LABEL BEFORE AFTER SUMMARY: each thread's switches a second over
# its own interval, added up per process and thread name, busiest first,
# then the total; appends "<label> <total> <watchdog>" to SUMMARY.
cat >"$work/threads.py" <<'PYTHON'
import os, sys, time

def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None

def tree(roots):
    seen, stack = [], list(roots)
    while stack:
        pid = stack.pop()
        if pid in seen:
            continue
        seen.append(pid)
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            stack += (read(f"/proc/{pid}/task/{tid}/children") or "").split()
    return seen

def snap(roots):
    out = []
    for pid in tree(roots):
        process = (read(f"/proc/{pid}/comm") or "").strip().replace(" ", "_")
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            status = read(f"/proc/{pid}/task/{tid}/status")
            at = time.monotonic()
            if status is None or not process:
                continue
            fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
            thread = fields["Name"].strip().replace(" ", "_") or "?"
            out.append(f"{pid} {tid} {at:.6f} {process} {thread} {fields['voluntary_ctxt_switches'].strip()}")
    print("\n".join(out))

def rows(path):
    with open(path) as f:
        for line in f:
            if line.strip():
                pid, tid, at, process, thread, count = line.split()
                yield tid, float(at), f"{process}/{thread}", int(count)

def rates(label, before_path, after_path, summary):
    before = {tid: (at, count) for tid, at, _, count in rows(before_path)}
    first = min((at for at, _ in before.values()), default=0.0)
    woke = {}
    for tid, at, key, count in rows(after_path):
        since, start = before.get(tid, (first, 0))
        woke[key] = woke.get(key, 0.0) + (count - start) / (at - since)
    for key, rate in sorted(woke.items(), key=lambda item: -item[1]):
        if rate > 0:
            print(f"{label} {key} {rate:.1f}")
    total = sum(woke.values())
    watchdog = sum(rate for key, rate in woke.items() if key.endswith("/vexa-watchdog"))
    print(f"{label} total {total:.1f}")
    with open(summary, "a") as f:
        f.write(f"{label} {total:.1f} {watchdog:.1f}\n")

if sys.argv[1] == "snap":
    snap(sys.argv[2:])
else:
    rates(*sys.argv[2:6])
PYTHON

# Counts the trees of the processes after $1 over the window and prints
# their lines under the label $1.
count() {
  local label=$1
  shift
  sleep "$settle"
  python3 "$work/threads.py" snap "$@" >"$work/before"
  sleep "$window"
  python3 "$work/threads.py" snap "$@" >"$work/after"
  python3 "$work/threads.py" rates "$label" "$work/before" "$work/after" "$work/summary"
}

# Waits for the state's page to report that it is there and prints what it
# reported. A bare window, whose calls are answered with nothing, may never
# get there: it is counted as it is.
wait_ready() {
  local file=$1 limit=$2 deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    if [[ -s "$file" ]]; then
      echo "  reached: $(cat "$file")" >&2
      return 0
    fi
    sleep 0.2
  done
  echo "  the page reported nothing within $limit s" >&2
  return 1
}

# Makes the window of the process full screen, as the window manager does
# when the user asks for it.
full_screen() {
  local pid=$1 id='' deadline=$((SECONDS + 30))
  while [[ -z "$id" ]] && ((SECONDS < deadline)); do
    id=$(wmctrl -lp | awk -v pid="$pid" '$3 == pid {print $1; exit}')
    [[ -n "$id" ]] || sleep 0.2
  done
  [[ -n "$id" ]] || { echo "no window of $pid to make full screen" >&2; exit 1; }
  wmctrl -i -r "$id" -b add,fullscreen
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
  local state=$1 home="$work/home-app-$1"
  mkdir -p "$home"
  rm -rf "$work/pages/results"
  echo "quillora-$state" >&2
  local config="$home/Library/Application Support/com.quillora.desktop"
  if [[ "$state" == agent ]]; then
    # The stand-in agent as the kept custom agent, as a user's earlier
    # choice leaves it (the choice itself asks in a native dialog).
    mkdir -p "$config/acp"
    chmod 700 "$config" "$config/acp"
    (umask 077 && printf '{"choice": "custom", "custom": {"program": "%s", "args": ["--turn", "report"]}}\n' \
      "$root/tests/standins/acp-agent" >"$config/acp/agent.json")
  fi
  local -a open=("$deck")
  [[ "$state" == start ]] && open=()
  env HOME="$home" SHELL=/bin/bash VEXA_REPO="$standin" VEXA_STANDIN_PAGES="$work/pages" \
    VEXA_STANDIN_START="idle-$state.html" "$app_bin" "${open[@]}" >"$work/app-$state.log" 2>&1 &
  local app=$!
  running+=("$app")
  if [[ "$state" != start ]]; then
    wait_ready "$work/pages/results/ready.json" 180 || { tail -20 "$work/app-$state.log" >&2; exit 1; }
  fi
  local -a client=()
  if [[ "$state" == agents ]]; then
    silent_client "$config/mcp"
    client=("${running[-1]}")
  fi
  if [[ "$state" == fullscreen ]]; then full_screen "$app"; fi
  count "quillora-$state" "$app"
  kill "$app" "${client[@]}" 2>/dev/null || true
  wait "$app" "${client[@]}" 2>/dev/null || true
  running=("${base[@]}")
}

run_bare() {
  local state=$1
  rm -rf "$work/pages/results"
  echo "bare-$state" >&2
  coproc HOST { env VEXA_STANDIN_PAGES="$work/pages" VEXA_STANDIN_START="idle-$state.html" \
    node "$standin/host/session-host.mjs" "$standin/bin/quillora" serve "$deck" --port 0 --no-browser 2>/dev/null; }
  local host=$HOST_PID url='' line
  running+=("$host")
  while read -r line <&"${HOST[0]}"; do
    [[ "$line" == http://* ]] && url=$line && break
  done
  [[ -n "$url" ]] || { echo "the session host printed no address" >&2; exit 1; }
  mkdir -p "$work/bare-data-$state" "$work/bare-home-$state/.config/gtk-3.0"
  if [[ "${BARE_CARET:-steady}" == steady ]]; then
    printf '[Settings]\ngtk-cursor-blink=false\n' >"$work/bare-home-$state/.config/gtk-3.0/settings.ini"
  fi
  HOME="$work/bare-home-$state" "$bare_bin" --data-dir "$work/bare-data-$state" "$url" >/dev/null 2>&1 &
  local bare=$!
  running+=("$bare")
  wait_ready "$work/pages/results/ready.json" 20 || true
  if [[ "$state" == fullscreen ]]; then full_screen "$bare"; fi
  # The bare window's session host is not its child: counted beside it.
  count "bare-$state" "$bare" "$host"
  kill "$bare" "$host" 2>/dev/null || true
  wait "$bare" "$host" 2>/dev/null || true
  running=("${base[@]}")
}

loads=("$(cut -d' ' -f1 /proc/loadavg)")
read -ra bares <<<"$bare_states"
run_bare "${bares[0]}"
for state in $states; do
  run_app "$state"
  loads+=("$(cut -d' ' -f1 /proc/loadavg)")
done
for state in "${bares[@]}"; do run_bare "$state"; done
echo
echo "summary (wakeups a second: whole tree, the freeze watchdog's thread)"
column -t "$work/summary"
echo "load average (1 min) at the start and after each state of ours: ${loads[*]}; at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
