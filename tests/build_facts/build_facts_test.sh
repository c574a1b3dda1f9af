#!/usr/bin/env bash
# The build facts (the revision marker and the build date) follow the
# checkout's HEAD from one build to the next without a new configure, take
# VEXA_BUILD_SHA and VEXA_BUILD_DATE when they are set and not empty, and are
# left untouched (same modification time) while nothing changed.
#   build_facts_test.sh <build_facts.cmake>
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
marker="$work/out/build_marker.cpp"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
generate() {
  cmake -DSOURCE_DIR="$work/repo" -DMARKER="$marker" -P "$script"
}
sha_of() {
  sed -n 's/^const char quillora_revision_marker\[\] = "QUILLORA_NATIVE_BUILD_SHA=\(.*\)";$/\1/p' "$marker"
}
date_of() {
  sed -n 's/^const char quillora_build_date\[\] = "\(.*\)";$/\1/p' "$marker"
}
commit() {
  GIT_COMMITTER_DATE="$2 12:00:00 +0000" git -C "$work/repo" -c user.name=t -c user.email=t@localhost \
    commit -q --allow-empty -m "$1"
  git -C "$work/repo" rev-parse HEAD
}

unset VEXA_BUILD_SHA VEXA_BUILD_DATE
export GIT_CONFIG_NOSYSTEM=1 HOME="$work"
git init -q "$work/repo"
first=$(commit first 2024-03-05)
generate
[[ $(sha_of) == "$first" ]] || fail "first commit: $(cat "$marker")"
[[ $(date_of) == 2024-03-05 ]] || fail "HEAD's commit date: $(cat "$marker")"

touch -d '2001-01-01 00:00:00' "$marker"
generate
[[ $(stat -c %Y "$marker") == $(date -d '2001-01-01 00:00:00' +%s) ]] || fail "rewritten without a change"

second=$(commit second 2024-03-06)
generate
[[ $(sha_of) == "$second" ]] || fail "a new commit kept the old sha: $(cat "$marker")"
[[ $(date_of) == 2024-03-06 ]] || fail "a new commit kept the old date: $(cat "$marker")"

VEXA_BUILD_SHA=0123456789abcdef0123456789abcdef01234567 VEXA_BUILD_DATE=2026-12-02 generate
[[ $(sha_of) == 0123456789abcdef0123456789abcdef01234567 ]] || fail "VEXA_BUILD_SHA ignored"
[[ $(date_of) == 2026-12-02 ]] || fail "VEXA_BUILD_DATE ignored"

VEXA_BUILD_SHA= VEXA_BUILD_DATE= generate
[[ $(sha_of) == "$second" ]] || fail "an empty VEXA_BUILD_SHA counts as unset: $(cat "$marker")"

VEXA_BUILD_SHA='abc"; int x; //' VEXA_BUILD_DATE='2026\12' generate
[[ $(sha_of) == abcintx ]] || fail "quote reached the source: $(cat "$marker")"
[[ $(date_of) == 202612 ]] || fail "backslash reached the source: $(cat "$marker")"

rm -rf "$work/repo/.git"
generate
[[ $(sha_of) == "" ]] || fail "outside a checkout: $(cat "$marker")"
[[ $(date_of) == "" ]] || fail "no date outside a checkout: $(cat "$marker")"

exit $((failures > 0))
