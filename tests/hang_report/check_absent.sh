#!/bin/sh
# check_absent.sh TEST_PROGRAM PROGRAM...: the hang report is linked into
# TEST_PROGRAM and into none of the other PROGRAMs.
marker='hang report: test program still running'
test_program=$1
shift
if ! grep -q -a -F "$marker" "$test_program"; then
  echo "the check cannot see the hang report: it is not in $test_program" >&2
  exit 1
fi
status=0
for program in "$@"; do
  if grep -q -a -F "$marker" "$program"; then
    echo "the hang report is linked into $program" >&2
    status=1
  fi
done
exit $status
