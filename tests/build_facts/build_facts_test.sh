#!/usr/bin/env bash
# The build facts header follows the checkout's HEAD from one build to the
# next, takes VEXA_BUILD_SHA and VEXA_BUILD_DATE when they are set, and is
# left untouched (same modification time) while nothing changed.
#   build_facts_test.sh <build_facts.cmake>
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
header="$work/out/build_facts.h"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
generate() {
  cmake -DSOURCE_DIR="$work/repo" -DOUTPUT="$header" -P "$script"
}
define_of() {
  sed -n "s/^#define $1 \"\(.*\)\"\$/\1/p" "$header"
}
commit() {
  git -C "$work/repo" -c user.name=t -c user.email=t@localhost commit -q --allow-empty -m "$1"
  git -C "$work/repo" rev-parse HEAD
}

unset VEXA_BUILD_SHA VEXA_BUILD_DATE
git init -q "$work/repo"
first=$(commit first)
generate
[[ $(define_of QUILLORA_BUILD_SHA) == "$first" ]] || fail "first commit: $(cat "$header")"
[[ $(define_of QUILLORA_BUILD_DATE) =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] || fail "date: $(cat "$header")"

touch -d '2001-01-01 00:00:00' "$header"
generate
[[ $(stat -c %Y "$header") == $(date -d '2001-01-01 00:00:00' +%s) ]] || fail "rewritten without a change"

second=$(commit second)
generate
[[ $(define_of QUILLORA_BUILD_SHA) == "$second" ]] || fail "a new commit kept the old sha: $(cat "$header")"

VEXA_BUILD_SHA=0123456789abcdef0123456789abcdef01234567 VEXA_BUILD_DATE=2026-12-02 generate
[[ $(define_of QUILLORA_BUILD_SHA) == 0123456789abcdef0123456789abcdef01234567 ]] || fail "VEXA_BUILD_SHA ignored"
[[ $(define_of QUILLORA_BUILD_DATE) == 2026-12-02 ]] || fail "VEXA_BUILD_DATE ignored"

VEXA_BUILD_SHA='abc"; int x; //' VEXA_BUILD_DATE='2026\12' generate
[[ $(define_of QUILLORA_BUILD_SHA) == abcintx ]] || fail "quote reached the header: $(cat "$header")"
[[ $(define_of QUILLORA_BUILD_DATE) == 202612 ]] || fail "backslash reached the header: $(cat "$header")"

rm -rf "$work/repo/.git"
generate
[[ $(define_of QUILLORA_BUILD_SHA) == "" ]] || fail "outside a checkout: $(cat "$header")"

exit $((failures > 0))
