# Sourced by the benchmarks that run the application beside a bare
# WebKitGTK window (`bench_ipc_echo`) under an Xvfb of their own: builds
# Release unless BUILD names an existing build folder (its bench programs
# built), sets `app_bin` (APP measures another executable) and `bare_bin`,
# makes the scratch folder `work`, starts Xvfb and exports DISPLAY. Every
# pid the caller adds to `running` is ended at exit, then Xvfb, and `work`
# is removed.
build=${BUILD:-}
if [[ -z "$build" ]]; then
  build=build/release
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLORA_BENCH=ON >/dev/null
  cmake --build "$build" --parallel 3 --target quillora bench_ipc_echo >/dev/null
fi
app_bin=${APP:-$root/$build/src/quillora}
bare_bin=$root/$build/bench/bench_ipc_echo

work=$(mktemp -d)
source bench/xvfb.sh
start_xvfb "$work"
running=()
finish() {
  local pid
  for pid in "${running[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${running[@]}"; do wait "$pid" 2>/dev/null || true; done
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
DISPLAY=$(xvfb_display "$work")
export DISPLAY
