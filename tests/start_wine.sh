#!/bin/sh
# Makes the test suite's wine prefix and starts the one wineserver the
# Windows cases share: start_wine.sh WINESERVER WINE, with WINEPREFIX and
# the rest in the environment.
#
# The server is started on its own first, persistent (-p), in a prefix
# directory that exists: started without one it fails, and the server
# wineboot starts instead exits whenever no client is connected, resetting
# the connection of a client that starts at that moment (an empty console).
# Each step that fails stops the fixture, and with it the Windows cases,
# showing what wine said. What wine leaves running writes to a log, not to
# this script's output, which ctest reads until every writer has gone.
set -eu
server=$1
wine=$2
log=$WINEPREFIX.log
: >"$log"
fail() {
  cat "$log" >&2
  echo "start_wine.sh: $1" >&2
  exit 1
}
# A server left by a suite that was stopped short would refuse a second.
if "$server" -k >>"$log" 2>&1; then "$server" -w >>"$log" 2>&1; fi
mkdir -p "$WINEPREFIX"
"$server" -p </dev/null >>"$log" 2>&1 || fail "$server -p failed in $WINEPREFIX"
"$wine" wineboot -i </dev/null >>"$log" 2>&1 \
  || fail "wineboot -i failed in $WINEPREFIX"
test -d "$WINEPREFIX/drive_c" || fail "wineboot made no drive_c in $WINEPREFIX"
