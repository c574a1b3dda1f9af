#!/bin/sh
# Checks tests/support/with-private-keyring itself: the command finds a
# Secret Service, its exit status comes back, and afterwards neither the
# keyring daemon nor the temporary folder is left.
#   private_keyring_check.sh WRAPPER
set -u
wrapper=$1
record=$(mktemp -d "${TMPDIR:-/tmp}/quillora-keyring-check-XXXXXX") || exit 1
trap 'rm -rf "$record"' EXIT

RECORD=$record dbus-run-session -- "$wrapper" sh -c '
  printf "%s" "$HOME" > "$RECORD/home"
  # The daemon is a child of the wrapper, our parent.
  for stat in /proc/[0-9]*/stat; do
    set -- $(cat "$stat" 2>/dev/null)
    if [ "${4:-}" = "$PPID" ] && [ "${2:-}" = "(gnome-keyring-d)" ]; then printf "%s" "$1" > "$RECORD/daemon"; fi
  done
  printf secret | secret-tool store --label=check service check account check || exit 90
  [ "$(secret-tool lookup service check account check)" = secret ] || exit 91
  exit 7
'
status=$?

fail() { echo "private_keyring_check: $*" >&2; exit 1; }
[ "$status" -eq 7 ] || fail "the command's status came back as $status, not 7"
[ -s "$record/daemon" ] || fail "no keyring daemon ran as the wrapper's child"
daemon=$(cat "$record/daemon")
if [ -e "/proc/$daemon" ] && ! grep -q '^State:.*Z' "/proc/$daemon/status" 2>/dev/null; then
  fail "keyring daemon $daemon outlived the wrapper"
fi
home=$(cat "$record/home")
[ -n "$home" ] && [ ! -e "$home" ] || fail "the temporary HOME $home was left behind"
echo "private_keyring_check: ok"
