#!/bin/sh
# The Windows program carries its manifest and version resource, and no
# debug data: check_windows_exe.sh przekod.exe VERSION
set -eu
exe=$1 version=$2
objdump=i686-w64-mingw32-objdump
fail() { echo "FAIL: $*"; exit 1; }
sections=$($objdump -h "$exe")
echo "$sections" | grep -q ' \.rsrc ' || fail "no resource section"
if echo "$sections" | grep -q ' \.debug_'; then fail "debug sections left in"; fi
for word in asInvoker longPathAware 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a \
            35138b9a-5d96-4fbd-8e2d-a2440225f93a; do
  strings "$exe" | grep -q "$word" || fail "manifest lacks $word"
done
if strings "$exe" | grep -q activeCodePage; then fail "manifest changes the code page"; fi
# The version resource is UTF-16.
strings -el "$exe" | grep -qx "ProductVersion" || fail "no version resource"
strings -el "$exe" | grep -qx "$version" || fail "version $version not in the resource"
strings -el "$exe" | grep -qx "przekod" || fail "no product name"
echo "manifest, version resource and no debug sections: ok"
