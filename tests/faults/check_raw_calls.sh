#!/bin/sh
# Fails, naming each, where a platform object of a fault build still calls
# a function raw that its fault header redirects to a wrapper: a call that
# no fault plan could ever make fail. The names are those the header's
# #define lines replace; the objects are listed one a line in list (every
# platform/posix*.cc or win32*.cc object of przekod_core_faults, written by
# CMakeLists.txt), so that a file added to the layer is checked too.
# Usage: check_raw_calls.sh NM FAULT_HEADER OBJECT_LIST
set -eu
nm=$1
header=$2
list=$3

define='^#define ([A-Za-z_][A-Za-z0-9_]*)(\(\.\.\.\))? +Fault[A-Za-z0-9_]*'
names=$(sed -n -E "s/$define.*\$/\\1/p" "$header")
if [ -z "$names" ]; then
  echo "no redirected call found in $header"
  exit 1
fi
objects=$(cat "$list")
if [ -z "$objects" ]; then
  echo "no platform object listed in $list"
  exit 1
fi

status=0
for object in $objects; do
  # nm fails on a missing or unreadable object: so does the check.
  undefined=$("$nm" -u "$object")
  left=$(printf '%s\n' "$undefined" | awk -v names="$names" '
    BEGIN { n = split(names, list); for (i = 1; i <= n; ++i) raw[list[i]] = 1 }
    {
      symbol = $NF
      s = symbol
      sub(/^__imp_/, "", s)   # called through a DLL import (mingw)
      sub(/@[0-9]+$/, "", s)  # stdcall: the bytes of the arguments
      # As called: i686 Windows puts an underscore before a C name, and
      # glibc may call a fortified or large-file form in its place.
      k = 0
      form[++k] = s
      if (s ~ /^_/) form[++k] = substr(s, 2)
      for (i = 1; i <= k; ++i) {
        f = form[i]
        if (f ~ /^__.*_(chk|2)$/) {
          sub(/^__/, "", f)
          sub(/_(chk|2)$/, "", f)
          form[++k] = f
        }
      }
      for (i = 1; i <= k; ++i) {
        f = form[i]
        if (sub(/64$/, "", f)) form[++k] = f
      }
      for (i = 1; i <= k; ++i) {
        if (form[i] in raw) {
          print form[i] " (" symbol ")"
          break
        }
      }
      delete form
    }')
  if [ -n "$left" ]; then
    printf '%s\n' "$left" | while read -r call; do
      echo "raw call of $call left in $object"
    done
    status=1
  fi
done
if [ "$status" -eq 0 ]; then
  echo "every redirected call goes through the fault layer in:"
  printf '  %s\n' $objects
fi
exit "$status"
