#!/usr/bin/env bash
# A turn's answer and its events in the real application under Xvfb: a
# document page (bench/pages/acp-turn.html, served by the stand-in session
# host) runs turns of N reply chunks of the agent built on the protocol
# library (tests/standins/acp-sdk-agent, kept as the custom agent) and
# notes, for each, the time from the prompt to the answer, to the last
# chunk, and the chunks still on their way when the answer came. Prints
# per size the medians and the most chunks late. A page that sees the
# answer after the whole turn has it no later than the last chunk plus
# one delivery of the answer; one whose answer overtakes the chunks has
# it early and the chunks late.
#
# BUILD names an existing build folder instead of build/release, APP
# another build of the application (another checkout's, timed with this
# tree's agent); SIZES the chunks of a turn (default "20 1000 10000");
# TURNS the turns of each size (default 9). BIG=BYTES then runs one turn
# of a single chunk of that many bytes and prints the peak memory (VmHWM,
# reset just before) of the application and of its web process over it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
sizes=${SIZES:-20 1000 10000}
turns=${TURNS:-9}
agent="$root/tests/standins/acp-sdk-agent/agent.mjs"
[[ -d "$root/tests/standins/acp-sdk-agent/node_modules" ]] || { echo "run scripts/install-deps first" >&2; exit 1; }
source bench/beside_bare.sh

mkdir -p "$work/pages" "$work/decks"
cp bench/pages/acp-turn.html "$work/pages/"
echo "window.__benchTurns = {sizes: [${sizes// /, }], turns: $turns, big: ${BIG:-0}};" >"$work/pages/acp-turn-setup.js"
printf '===\ntitle: bench\n===\n[title: bench]\n' >"$work/decks/bench.vexa"
# The agent as the kept custom agent, as a user's earlier choice leaves it
# (the choice itself asks in a native dialog).
config="$work/home/Library/Application Support/com.quillora.desktop"
mkdir -p "$config/acp"
chmod 700 "$config" "$config/acp"
(umask 077 && printf '{"choice": "custom", "custom": {"program": "/usr/bin/node", "args": ["%s"]}}\n' "$agent" \
  >"$config/acp/agent.json")

HOME="$work/home" SHELL=/bin/bash VEXA_REPO="$root/standin/cli" VEXA_STANDIN_PAGES="$work/pages" \
  VEXA_STANDIN_START=acp-turn.html "$app_bin" "$work/decks/bench.vexa" >"$work/log" 2>&1 &
app=$!
running+=("$app")
for _ in $(seq 12000); do [[ -s "$work/pages/results/turns.json" ]] && break; sleep 0.05; done
[[ -s "$work/pages/results/turns.json" ]] || { echo "the page never reported; the application's output:" >&2; cat "$work/log" >&2; exit 1; }

echo "$app_bin; load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
node -e '
const rows = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const median = (values) => { const s = [...values].sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };
console.log("chunks  answer-ms  last-chunk-ms  answer-after-last-ms  turns-with-late-chunks  most-late");
for (const size of [...new Set(rows.map((r) => r.size))]) {
  const of = rows.filter((r) => r.size === size);
  const f = (v) => v.toFixed(1).padStart(9);
  console.log(String(size).padStart(6), f(median(of.map((r) => r.answer_ms))), f(median(of.map((r) => r.last_ms))).padStart(14),
    f(median(of.map((r) => r.answer_ms - r.last_ms))).padStart(21),
    `${of.filter((r) => r.late > 0).length} of ${of.length}`.padStart(23), String(Math.max(...of.map((r) => r.late))).padStart(10));
}' "$work/pages/results/turns.json"

[[ -n "${BIG:-}" ]] || exit 0
source bench/proc_memory.sh
web=$(tree_names "$app" | awk '$1 ~ /^WebKitWebProces/ {print $2; exit}')
peak() { awk '/VmHWM/ {print int($2 / 1024)}' "/proc/$1/status"; }
now() { awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$1/status"; }
echo "before the large chunk: application $(now "$app") MB, web process $(now "$web") MB (RSS)"
echo 5 >"/proc/$app/clear_refs"
echo 5 >"/proc/$web/clear_refs"
: >"$work/pages/step-big"
for _ in $(seq 12000); do [[ -s "$work/pages/results/big.json" ]] && break; sleep 0.05; done
echo "a chunk of $BIG bytes: $(cat "$work/pages/results/big.json"); peak over it: application $(peak "$app") MB," \
  "web process $(peak "$web") MB; after: application $(now "$app") MB, web process $(now "$web") MB"
