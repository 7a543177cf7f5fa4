#!/bin/sh
# Runs each case of a GoogleTest binary in a process of its own, as ctest
# runs the plain suite, so that no case inherits the process-wide state
# another left (the table of temporaries in flight, say): run_each_case.sh
# BINARY [ARGS]. Prints the output of the cases that fail.
set -u
bin=$1
shift
failed=0
for case in $("$bin" --gtest_list_tests | awk '
    /^[^ ]/ { suite = $1; next }
    { print suite $1 }'); do
  if ! out=$("$bin" "--gtest_filter=$case" "$@" 2>&1); then
    printf '%s\n' "$out"
    failed=1
  fi
done
exit $failed
