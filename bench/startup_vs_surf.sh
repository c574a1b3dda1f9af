#!/usr/bin/env bash
# Side by side, on one virtual display: the time from process start until
# the first window is on screen, and the resident memory of the whole
# process tree (the web views' helper processes included) a few seconds
# later, for Quillora and for surf (a minimal WebKitGTK browser) showing the
# same page. Run by hand on a quiet machine; CI never runs it. Prints one
# line per run and the medians.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${RUNS:-5}

scripts/install-deps
command -v surf >/dev/null || apt-get install -y -q --no-install-recommends surf >/dev/null

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLORA_BENCH=OFF >/dev/null
cmake --build build/release --parallel "$(nproc)" --target quillora >/dev/null

display=":$((150 + RANDOM % 50))"
Xvfb "$display" -screen 0 1440x900x24 -nolisten tcp &
xvfb=$!
work=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# The home page, served the same way to both: surf loads the stand-in host's
# copy of the interface, the application its embedded copy.
page_port=$((20000 + RANDOM % 10000))
(cd web && exec python3 -m http.server "$page_port" --bind 127.0.0.1 >/dev/null 2>&1) &
server=$!
trap 'kill "$xvfb" "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 0.5

# Milliseconds until a viewable top-level window whose title holds `name`
# appears (both show the page's title, "Quillora").
wait_for_window() {
  local name=$1 start=$2 id
  for _ in $(seq 1000); do
    for id in $(xwininfo -root -tree 2>/dev/null | grep "$name" | awk '{print $1}'); do
      if xwininfo -id "$id" 2>/dev/null | grep -q "IsViewable"; then
        echo $(( ($(date +%s%N) - start) / 1000000 ))
        return
      fi
    done
    sleep 0.01
  done
  echo "timeout"
}

# Resident kilobytes of a process and all its descendants.
tree_rss() {
  local pids
  pids=$(pstree -p "$1" | grep -o '([0-9]*)' | tr -d '()')
  ps -o rss= -p $(echo $pids | tr ' ' ',') | awk '{s+=$1} END {print s}'
}

measure() {
  local label=$1 name=$2
  shift 2
  local start
  start=$(date +%s%N)
  HOME="$work/home-$label" "$@" >/dev/null 2>&1 &
  local pid=$!
  local ms
  ms=$(wait_for_window "$name" "$start")
  sleep 4
  local rss
  rss=$(tree_rss "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$label $ms $rss"
}

results="$work/results"
for run in $(seq "$runs"); do
  measure quillora Quillora "$root/build/release/src/quillora" | tee -a "$results"
  measure surf Quillora surf "http://127.0.0.1:$page_port/index.html?start=home" | tee -a "$results"
done

echo
echo "median  first-window-ms  tree-rss-kB"
for label in quillora surf; do
  ms=$(awk -v l="$label" '$1==l {print $2}' "$results" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  kb=$(awk -v l="$label" '$1==l {print $3}' "$results" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  echo "$label  $ms  $kb"
done
