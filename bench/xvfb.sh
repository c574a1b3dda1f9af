# Sourced by the benchmarks that run under an Xvfb of their own.
# start_xvfb DIR starts it, writes its display number to DIR/display and
# sets `xvfb` to its pid. Xvfb picks a free display itself, so that other
# engineers' displays stay theirs; XVFB_DISPLAY=N takes :N instead (on a
# machine whose users share out the display numbers).
start_xvfb() {
  if [[ -n "${XVFB_DISPLAY:-}" ]]; then
    Xvfb ":$XVFB_DISPLAY" -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 &
    echo "$XVFB_DISPLAY" >"$1/display"
  else
    Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$1/display" >/dev/null 2>&1 &
  fi
  xvfb=$!
}

# What a benchmark waits for to come up (Xvfb, a page server) shows no
# progress to count: it waits as long as only a hang takes, the tests'
# patience (tests/support/patience.h), and the benchmark ends there rather
# than going on without it or with a figure of a machine's slow moment.
bench_patience_seconds=300

# wait_up WHAT COMMAND...: runs COMMAND until it succeeds; ends the
# benchmark, naming WHAT, when it has not within the patience.
wait_up() {
  local what=$1 deadline=$((SECONDS + bench_patience_seconds))
  shift
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then
      echo "$what did not come up within $bench_patience_seconds s" >&2
      exit 1
    fi
    sleep 0.1
  done
}

# xvfb_display DIR: prints the display (":N") of the Xvfb start_xvfb DIR
# started, once it accepts clients.
xvfb_display() {
  wait_up "Xvfb" test -s "$1/display"
  local display=":$(cat "$1/display")"
  wait_up "Xvfb on $display" env DISPLAY="$display" xdpyinfo
  echo "$display"
}
