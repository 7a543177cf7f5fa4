#!/usr/bin/env bash
# Measures przekod against the plain limits (cat, cp -r) and against the
# tools users know doing the same job (tr, iconv, and recode and enconv where
# installed), on a corpus made here. Prints a table of medians and ratios;
# asserts nothing.
#
#   bench/run.sh [--size MIB] [--files N] [--runs N] [--dir DIR]
set -euo pipefail
size_mib=256 files=5000 runs=5 work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size_mib=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --dir) work=$2; shift 2 ;;
    *) echo "usage: $0 [--size MIB] [--files N] [--runs N] [--dir DIR]" >&2; exit 2 ;;
  esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPRZEKOD_TESTS=OFF >/dev/null
cmake --build "$build" -j >/dev/null
tool="$build/przekod"
[ -n "$work" ] || work=$(mktemp -d "${TMPDIR:-/tmp}/przekod-bench-XXXXXX")
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Polish text with all eighteen letters, CP1250, CR LF.
paragraph='Zażółć gęślą jaźń. ZAŻÓŁĆ GĘŚLĄ JAŹŃ. Pchnąć w tę łódź jeża lub ośm skrzyń fig.
Wieczorem, gdy słońce zachodziło nad jeziorem, rybacy wracali do domów, niosąc
w koszach węgorze i szczupaki. Dzieci biegały po łąkach, a ich śmiech niósł się
daleko. W starej szkole nauczyciel opowiadał o królach i o tym, jak ludzie żyli.'
make_text() {  # make_text BYTES FILE
  printf '%s\n' "$paragraph" | sed 's/$/\r/' | iconv -f UTF-8 -t CP1250 > "$2.seed"
  while [ "$(stat -c %s "$2.seed")" -lt "$1" ]; do cat "$2.seed" "$2.seed" > "$2.tmp"; mv "$2.tmp" "$2.seed"; done
  head -c "$1" "$2.seed" > "$2"; rm "$2.seed"
}
make_text $((size_mib * 1024 * 1024)) big.txt
mkdir small
make_text 4096 small/seed
for i in $(seq 1 "$files"); do cp small/seed "small/f$i.txt"; done
rm small/seed

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# time_it NAME COMMAND...: runs it $runs times, warm, and records the median.
declare -A result
time_it() {
  local name=$1; shift
  "$@" >/dev/null 2>&1  # warm the page cache and the program
  for _ in $(seq 1 "$runs"); do
    local t0; t0=$(now); "$@" >/dev/null 2>&1; echo $(( $(now) - t0 ))
  done | median > "$name.time"
  result[$name]=$(cat "$name.time")
}

# Converting in place alternates directions so every run does the same work.
flip=0
full_form() { if [ $flip = 0 ]; then "$tool" big.txt 3 1; flip=1; else "$tool" big.txt 1 3; flip=0; fi; }
short_form() { if [ $flip = 0 ]; then "$tool" big.txt 1; flip=1; else "$tool" big.txt 3; flip=0; fi; }
small_files() { if [ $flip = 0 ]; then "$tool" "small/*.txt" 3 1; flip=1; else "$tool" "small/*.txt" 1 3; flip=0; fi; }
from=$(printf '\245\271\306\346\312\352\243\263\321\361\323\363\214\234\217\237\257\277')
to=$(printf '\217\206\225\215\220\221\234\222\245\244\243\242\230\236\240\246\241\247')

time_it cat sh -c 'cat big.txt > out'
# The same with the data on the disk at the end, as przekod leaves it.
time_it cat_sync sh -c 'cat big.txt > out && sync -f out'
time_it tr sh -c "LC_ALL=C tr '$from' '$to' < big.txt > out"
time_it iconv sh -c 'iconv -f CP1250 -t ISO-8859-2 < big.txt > out'
have_recode=$(command -v recode || true)
have_enconv=$(command -v enconv || true)
[ -z "$have_recode" ] || time_it recode sh -c 'recode CP1250..CP852 < big.txt > out'
# enconv converts in place, guessing the input: flipped like przekod.
enconv_flip=0
enconv_big() { if [ $enconv_flip = 0 ]; then enconv -L pl -x CP852 "$@"; enconv_flip=1; else enconv -L pl -x CP1250 "$@"; enconv_flip=0; fi; }
recode_flip=0
recode_small() { if [ $recode_flip = 0 ]; then recode CP1250..CP852 small/*.txt; recode_flip=1; else recode CP852..CP1250 small/*.txt; recode_flip=0; fi; }
if [ -n "$have_enconv" ]; then
  cp big.txt enconv.txt
  time_it enconv enconv_big enconv.txt
  rm -f enconv.txt
fi
time_it full full_form
time_it short short_form
rm -f out big.~xt
time_it cp_r sh -c 'rm -rf copy && cp -r small copy'
time_it cp_r_sync sh -c 'rm -rf copy && cp -r small copy && sync -f copy'
rm -rf copy
time_it small small_files
rm -f small/*.~xt
if [ -n "$have_enconv" ]; then
  enconv_flip=0
  time_it enconv_small enconv_big small/*.txt
fi
[ -z "$have_recode" ] || time_it recode_small recode_small

peak() {  # peak RSS in KiB of the command
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}'
}
rm -f big.~xt
make_text $((4 * size_mib * 1024 * 1024)) huge.txt
mem_big=$(peak "$tool" huge.txt 3 1)
rm -f huge.txt huge.~xt
head -c $((size_mib / 4 * 1024 * 1024)) /dev/zero | tr '\0' 'x' > line.txt
printf '\r\n' >> line.txt
mem_line=$(peak "$tool" line.txt 3 1)
rm -f line.txt line.~xt

ms() { awk -v n="$1" 'BEGIN {printf "%.1f", n / 1e6}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo
echo "przekod benchmark: $size_mib MiB file, $files files of 4 KiB, median of $runs runs, $(nproc) cores"
printf '%-34s %10s %10s\n' "case" "ms" "ratio"
for name in cat cat_sync tr iconv recode enconv full short; do
  [ -n "${result[$name]:-}" ] || continue
  label=$name
  case $name in
    full) label='przekod "big.txt" 3 1' ;;
    short) label='przekod "big.txt" 1 (detect)' ;;
    tr) label='tr, 18-byte map' ;;
    iconv) label='iconv CP1250 -> ISO-8859-2' ;;
    recode) label='recode CP1250..CP852' ;;
    enconv) label='enconv -x CP852 (in place)' ;;
    cat) label='cat big.txt > out' ;;
    cat_sync) label='cat big.txt > out && sync' ;;
  esac
  printf '%-34s %10s %10s\n' "$label" "$(ms "${result[$name]}")" "$(ratio "${result[$name]}" "${result[cat]}") x cat"
done
printf '%-34s %10s %10s\n' "cp -r small copy" "$(ms "${result[cp_r]}")" "1.00 x cp"
printf '%-34s %10s %10s\n' "cp -r small copy && sync" "$(ms "${result[cp_r_sync]}")" "$(ratio "${result[cp_r_sync]}" "${result[cp_r]}") x cp"
printf '%-34s %10s %10s\n' "przekod \"small/*.txt\" 3 1" "$(ms "${result[small]}")" "$(ratio "${result[small]}" "${result[cp_r]}") x cp"
[ -z "${result[enconv_small]:-}" ] || printf '%-34s %10s %10s\n' "enconv small/*.txt" "$(ms "${result[enconv_small]}")" "$(ratio "${result[enconv_small]}" "${result[cp_r]}") x cp"
[ -z "${result[recode_small]:-}" ] || printf '%-34s %10s %10s\n' "recode small/*.txt" "$(ms "${result[recode_small]}")" "$(ratio "${result[recode_small]}" "${result[cp_r]}") x cp"
printf '%-34s %10s\n' "full vs cat && sync" "$(ratio "${result[full]}" "${result[cat_sync]}") x"
printf '%-34s %10s\n' "short vs cat && sync" "$(ratio "${result[short]}" "${result[cat_sync]}") x"
printf '%-34s %10s\n' "small vs cp -r && sync" "$(ratio "${result[small]}" "${result[cp_r_sync]}") x"
printf '%-34s %10s\n' "full vs tr"  "$(ratio "${result[full]}" "${result[tr]}") x tr"
printf '%-34s %10s\n' "iconv vs full" "$(ratio "${result[iconv]}" "${result[full]}") x faster"
printf '%-34s %10s KiB\n' "peak RSS, $((4 * size_mib)) MiB file" "$mem_big"
printf '%-34s %10s KiB\n' "peak RSS, one $((size_mib / 4)) MiB line" "$mem_line"
