#!/usr/bin/env bash
# A terminal flood: `seq 1 LINES` (10,000,000: 79 MB, 89 MB on the screen)
# at full speed in a terminal of a document page, then the terminal kept
# for AFTER (30) seconds, then disposed for 30 more, then ROUNDS (5)
# interrupts: Ctrl+C two seconds into a flood, timed until the shell's next
# prompt is drawn. The page (bench/pages/terminal-flood.html) makes its
# xterm.js terminal as the Terminal panel does, with the panel's own writer
# (FLOW=panel) or, as the panel wrote before it had flow control,
# without (FLOW=none; a list such as "panel none" runs the application once
# for each), counts the lines the terminal showed and reads the last ones
# from its scrollback, and times an IPC round trip and the next frame every
# 250 ms; this script samples the memory of the web process (PSS, RSS,
# anonymous) and of the application every 2 s. Then a bare WebKitGTK
# window (`bench_ipc_echo`) shows the same page from the same stand-in
# session host, which writes the bytes the application's terminal
# delivered (of its first run), second by second, into the same kind of
# terminal. Both under an Xvfb and a D-Bus session of their own. Prints one
# line per side and phase. Run by hand; CI never runs it. BUILD, APP as in
# idle_wakeups.sh.
# FORM picks how the bare page gets the bytes; a list ("text scripts")
# runs the bare page once for each: "text" (the default) writes them as
# text; "numbers" as the channel's events bring them (JSON arrays of
# numbers); "call" has the bare window's native side deliver `yes` output
# of the same size as our channel does (each delivery a call of one
# function that never changes, the batch its argument), in as many
# deliveries a second as ours received (the page counts them), events of
# at most 1 KiB each; "scripts" the same, but one evaluated script a
# delivery, the batch inside its source (bench/channel_feed.h).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source bench/proc_memory.sh
if [[ -z "${TERMINAL_FLOOD_BUS:-}" ]]; then
  exec env TERMINAL_FLOOD_BUS=1 dbus-run-session -- "$0" "$@"
fi

lines=${LINES_OUT:-10000000}
after=${AFTER:-30}
rounds=${ROUNDS:-5}
read -r -a flows <<<"${FLOW:-panel}"
source bench/beside_bare.sh

mkdir -p "$work/decks" "$work/pages" "$work/home"
deck="$work/decks/welcome.vexa"
cp web/examples/welcome.vexa "$deck"
cp bench/pages/terminal-flood.html "$work/pages/"
read -r -a forms <<<"${FORM:-text}"
printf 'window.__floodSeconds = {idle: 10, after: %d, disposed: 30};\nwindow.__floodLines = %d;\nwindow.__floodRounds = %d;\n' \
  "$after" "$lines" "$rounds" >"$work/pages/flood-feed.js"
pages_env=(VEXA_STANDIN_PAGES="$work/pages" VEXA_STANDIN_START=terminal-flood.html)

# The pid of the web process in the tree of $1.
web_process() {
  local pid
  for pid in $(tree_pids "$1"); do
    [[ "$(cat /proc/"$pid"/comm 2>/dev/null)" == WebKitWebProces* ]] && echo "$pid" && return
  done
}

# Samples every 2 s until results/flood.json appears, one line a sample:
# "<phase> <web PSS> <web RSS> <web anonymous> <application RSS>" (kB).
sample() {
  local app=$1 web phase name deadline=$((SECONDS + 600))
  while [[ ! -s "$work/pages/results/flood.json" ]] && ((SECONDS < deadline)); do
    web=$(web_process "$app" || true)
    phase=none
    for name in idle flood after disposed interrupt; do
      [[ -e "$work/pages/results/phase-$name.json" ]] && phase=$name
    done
    [[ -n "$web" ]] && echo "$phase $(process_kib "$web") $(process_kib "$web" Rss) $(process_kib "$web" Anonymous)" \
      "$(process_kib "$app" Rss)"
    sleep 2
  done
}

# "<side> <phase> web PSS first/max/last, web anonymous last, application
# RSS max" in MB, then the bytes, the largest write queue of the page's
# terminal (given to xterm.js, not yet parsed), what xterm.js refused to
# queue, and the page's answer times.
report() {
  awk -v side="$1" '
    !($1 in first) {first[$1] = $2; order[++n] = $1}
    {if ($2 > max[$1]) max[$1] = $2; last[$1] = $2; rss[$1] = $3; anon[$1] = $4; if ($5 > app[$1]) app[$1] = $5}
    END {for (i = 1; i <= n; ++i) {p = order[i];
      printf "%s %-8s web PSS %.0f/%.0f/%.0f MB (first/max/last), RSS %.0f, anonymous %.0f; application RSS max %.0f MB\n",
             side, p, first[p] / 1024, max[p] / 1024, last[p] / 1024, rss[p] / 1024, anon[p] / 1024, app[p] / 1024}}' \
    "$work/samples-$1"
  python3 - "$1" "$work/pages/results/flood.json" <<'EOF'
import json, sys
side, result = sys.argv[1], json.load(open(sys.argv[2]))
print(f"{side} flood bytes {result['bytes']} in {result['seconds']:.1f} s, {result['events']} events in {result['batches']} deliveries")
if result.get("shownLines") is not None:
    print(f"{side} lines shown {result['shownLines']} of {result['expected']}, last line {result['lastLine']}, "
          f"last {result['lastCount']} in order: {result['lastInOrder']}")
for n, interrupt in enumerate(result.get("interrupts", [])):
    if interrupt.get("lost"):
        print(f"{side} interrupt {n + 1}: the prompt was among what the terminal threw away")
        continue
    print(f"{side} interrupt {n + 1}: prompt parsed {interrupt['parsed']:.0f} ms, drawn {interrupt['drawn']:.0f} ms "
          f"after Ctrl+C, {interrupt['queued'] / 1e3:.0f} kB unparsed at the key")
unparsed = ", ".join(f"{phase} {n / 1e6:.1f}" for phase, n in result["unparsedMax"].items())
print(f"{side} unparsed by the terminal, largest (MB): {unparsed}")
discarded = ", ".join(f"{phase} {n / 1e6:.1f}" for phase, n in result["discarded"].items()) or "none"
print(f"{side} discarded by the terminal (MB): {discarded}")
for phase, answers in result["answers"].items():
    parts = [f"{key} median {a['median']:.0f} p90 {a['p90']:.0f} max {a['max']:.0f} ms" for key, a in answers.items()]
    print(f"{side} {phase:8} " + "; ".join(parts))
EOF
}

run_side() {
  local side=$1 form=${2:-} pid
  rm -rf "$work/pages/results"
  printf 'window.__floodForm = "%s";\nwindow.__floodFlow = "%s";\n' "$form" "${3:-panel}" >"$work/pages/flood-form.js"
  if [[ "$side" == quillora* ]]; then
    env HOME="$work/home" SHELL=/bin/bash VEXA_REPO="$root/standin/cli" "${pages_env[@]}" "$app_bin" "$deck" \
      >"$work/app.log" 2>&1 &
    pid=$!
    running+=("$pid")
  else
    coproc HOST { env "${pages_env[@]}" node standin/cli/host/session-host.mjs standin/cli/bin/quillora serve "$deck" \
      --port 0 --no-browser 2>/dev/null; }
    local url= line
    running+=("$HOST_PID")
    while read -r line <&"${HOST[0]}"; do [[ "$line" == http://* ]] && url=$line && break; done
    "$bare_bin" --data-dir "$work/bare-data" "$url" >/dev/null 2>&1 &
    pid=$!
    running+=("$pid")
  fi
  sample "$pid" >"$work/samples-$side"
  report "$side"
  for pid in "${running[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${running[@]}"; do wait "$pid" 2>/dev/null || true; done
  running=()
}

run_side "quillora-${flows[0]}" "" "${flows[0]}"
# The bare page replays what the application's terminal delivered.
python3 - "$work/pages/results/flood.json" >>"$work/pages/flood-feed.js" <<'EOF'
import json, sys
result = json.load(open(sys.argv[1]))
print("window.__floodFeed = %s;" % json.dumps(result["perSecond"]))
print("window.__floodBatches = %s;" % json.dumps(result["batchesPerSecond"]))
EOF
for flow in "${flows[@]:1}"; do
  run_side "quillora-$flow" "" "$flow"
done
for form in "${forms[@]}"; do
  run_side "bare-$form" "$form"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
