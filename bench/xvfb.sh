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
