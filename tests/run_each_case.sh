#!/bin/sh
# Runs each case of a GoogleTest binary in a process of its own, as ctest
# runs the plain suite, so that no case inherits the process-wide state
# another left (the table of temporaries in flight, say), JOBS of them at a
# time: run_each_case.sh JOBS BINARY [ARGS]. Prints the output of the cases
# that fail, in the binary's order.
set -u
jobs=$1
bin=$2
shift 2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
# A binary that cannot list its cases has run none: no pass.
if ! "$bin" --gtest_list_tests >"$work/list"; then
  echo "run_each_case.sh: $bin cannot list its cases" >&2
  exit 1
fi
awk '/^[^ ]/ { suite = $1; next } { print suite $1 }' "$work/list" \
  >"$work/cases"
if ! [ -s "$work/cases" ]; then
  echo "run_each_case.sh: $bin lists no case" >&2
  exit 1
fi
# Each case's output goes to a file of its own, named by its line in the
# list (a name may hold a /), and is kept where the case failed.
awk '{ print NR " " $0 }' "$work/cases" |
  xargs -I '{}' -P "$jobs" sh -c '
    n=${1%% *} case=${1#* } work=$2 bin=$3
    shift 3
    "$bin" "--gtest_filter=$case" "$@" >"$work/$n.out" 2>&1 ||
      : >"$work/$n.failed"' run_one '{}' "$work" "$bin" "$@"
failed=0
n=0
while read -r case; do
  n=$((n + 1))
  if [ -e "$work/$n.failed" ]; then
    cat "$work/$n.out"
    failed=1
  elif ! [ -e "$work/$n.out" ]; then
    echo "run_each_case.sh: $case was not run" >&2
    failed=1
  fi
done <"$work/cases"
exit $failed
