#!/usr/bin/env bash
# Measures przekod against the plain limits (cat, cp -r) and against the
# tools users know doing the same job, on a corpus made here. Every timed
# command starts on a fresh copy of its input with everything synced
# before it, and ends with its data on the disk (as przekod's own run
# does), so the comparisons are fair. The commands of a group take turns,
# round by round, with their baseline; the table gives each one's median
# time and its median ratio to the baseline of the same round. Asserts
# nothing.
#
#   bench/run.sh [--size MIB] [--files N] [--runs N] [--dir DIR]
#
# --files N times the small files at N and at 20 N (5,000 and 100,000 by
# default), to show whether the cost per file stays flat.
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
many=$((files * 20))
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPRZEKOD_TESTS=OFF >/dev/null
cmake --build "$build" -j8 >/dev/null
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
make_files() {  # make_files COUNT DIR: 4 KiB files
  mkdir "$2"
  make_text 4096 "$2/seed"
  # One process for all of them (perl is part of every Debian system).
  (cd "$2" && perl -e 'local $/; open my $s, "<", "seed" or die; my $t = <$s>;
    for my $i (1 .. $ARGV[0]) { open my $f, ">", "f$i.txt" or die; print $f $t; close $f or die }' "$1")
  rm "$2/seed"
}
make_text $((size_mib * 1024 * 1024)) big.txt
make_files "$files" small
make_files "$many" many

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
declare -A result
declare -A ratio_of
# time_group NAME PREPARE COMMAND [NAME PREPARE COMMAND]...: $runs rounds;
# in each, every command runs once on a fresh copy (PREPARE) after a sync,
# the first, the baseline, first. Drift of a shared machine over the run so
# falls on the baseline and the rest alike. Records each command's median
# time in ns, and the median over the rounds of its ratio to the baseline of
# the same round. A first round, not recorded, lets the disk settle after
# what an earlier group left it to do (freeing 40,000 files, say, which a
# disk that discards freed blocks goes on with for seconds).
time_group() {
  local -a names=() prepares=() commands=()
  while [ $# -gt 0 ]; do
    names+=("$1"); prepares+=("$2"); commands+=("$3"); shift 3
  done
  local name i
  for name in "${names[@]}"; do : > "$name.times"; : > "$name.ratios"; done
  for i in "${!names[@]}"; do
    sh -c "${prepares[$i]}" >/dev/null 2>&1
    sync
    sh -c "${commands[$i]}" >/dev/null 2>&1
  done
  for _ in $(seq 1 "$runs"); do
    local base="" i
    for i in "${!names[@]}"; do
      sh -c "${prepares[$i]}" >/dev/null 2>&1
      sync
      local t0 t; t0=$(now)
      sh -c "${commands[$i]}" >/dev/null 2>&1
      t=$(( $(now) - t0 ))
      [ -n "$base" ] || base=$t
      echo "$t" >> "${names[$i]}.times"
      awk -v a="$t" -v b="$base" 'BEGIN {printf "%.6f\n", a / b}' >> "${names[$i]}.ratios"
    done
  done
  for name in "${names[@]}"; do
    result[$name]=$(median < "$name.times")
    ratio_of[$name]=$(median < "$name.ratios")
  done
}

from=$(printf '\245\271\306\346\312\352\243\263\321\361\323\363\214\234\217\237\257\277')
to=$(printf '\217\206\225\215\220\221\234\222\245\244\243\242\230\236\240\246\241\247')
fresh_big='rm -f run.txt run.~xt out && cp big.txt run.txt'
fresh_small='rm -rf run copy && cp -r small run'
fresh_many='rm -rf run copy && cp -r many run'
have() { command -v "$1" >/dev/null; }

# The large file.
group=(cat "$fresh_big" 'cat run.txt > out && sync -f out'
  full "$fresh_big" "'$tool' run.txt 3 1"
  short "$fresh_big" "'$tool' run.txt 1"
  tr "$fresh_big" "LC_ALL=C tr '$from' '$to' < run.txt > out && sync -f out"
  iconv "$fresh_big" 'iconv -f CP1250 -t ISO-8859-2 < run.txt > out && sync -f out')
! have recode || group+=(recode "$fresh_big" 'recode CP1250..CP852 run.txt && sync -f run.txt')
! have enconv || group+=(enconv "$fresh_big" 'enconv -L pl -x CP852 run.txt && sync -f run.txt')
time_group "${group[@]}"

# Many small files, at two sizes of the folder.
group=(cp_small "$fresh_small" 'cp -r small copy && sync -f copy'
  small "$fresh_small" "'$tool' 'run/*.txt' 3 1"
  small_short "$fresh_small" "'$tool' 'run/*.txt' 1"
  sed_small "$fresh_small" "LC_ALL=C sed -i 'y/$from/$to/' run/*.txt && sync -f run")
! have recode || group+=(recode_small "$fresh_small" 'recode CP1250..CP852 run/*.txt && sync -f run')
! have enconv || group+=(enconv_small "$fresh_small" 'enconv -L pl -x CP852 run/*.txt && sync -f run')
! have unix2dos || group+=(unix2dos_small "$fresh_small" 'unix2dos -q run/*.txt && sync -f run')
time_group "${group[@]}"
time_group cp_many "$fresh_many" 'cp -r many copy && sync -f copy' \
  many "$fresh_many" "'$tool' 'run/*.txt' 3 1"

# Run again: the same command over files it converted (nothing to do), and
# over files edited since (each a new original), against the first run. An
# edit of plain letters leaves nothing to convert, so the file stays as it
# is with its backup; an edit that adds a letter of the input standard (a
# CP1250 "ą") makes a conversion, whose swap replaces the earlier backup.
# The plain edit is timed with 3 4: Mazovia's Ą, Ł, Ń and Ó are letters of
# CP1250, so a file converted by 3 1 and edited is converted again, where
# ISO 8859-2 made from CP1250 has nothing left that 3 4 changes.
converted_small="$fresh_small && '$tool' 'run/*.txt' 3 1"
edited_small="$fresh_small && '$tool' 'run/*.txt' 3 4 && for f in run/*.txt; do printf 'x\\r\\n' >> \"\$f\"; done"
replaced_small="$converted_small && for f in run/*.txt; do printf '\\271\\r\\n' >> \"\$f\"; done"
converted_big="$fresh_big && '$tool' run.txt 3 1"
time_group first_small "$fresh_small" "'$tool' 'run/*.txt' 3 1" \
  again_small "$converted_small" "'$tool' 'run/*.txt' 3 1" \
  edited_small "$edited_small" "'$tool' 'run/*.txt' 3 4" \
  replaced_small "$replaced_small" "'$tool' 'run/*.txt' 3 1"
time_group first_big "$fresh_big" "'$tool' run.txt 3 1" \
  again_big "$converted_big" "'$tool' run.txt 3 1" \
  again_big_short "$converted_big" "'$tool' run.txt 1"

# The full and the short form on the large file, alone in their rounds:
# the short form's cost is read against the full form's of the same round.
time_group full_pair "$fresh_big" "'$tool' run.txt 3 1" \
  short_pair "$fresh_big" "'$tool' run.txt 1"

# System calls a file, every thread's, futex aside (its count is the
# scheduler's, not the program's): the first run over a fresh folder, and
# the run after every file got a letter to convert, against cp -r of the
# same folder.
calls_per() {  # calls_per FILES COMMAND: system calls a file, futex aside
  sh -c "strace -f -c -o calls.txt $2" >/dev/null 2>&1 || true
  awk -v n="$1" '$NF != "futex" && $NF != "total" && $4 ~ /^[0-9]+$/ {c += $4}
    END {printf "%.1f\n", c / n}' calls.txt
}
calls_fresh="" calls_replaced="" calls_cp=""
if have strace; then
  sh -c "$fresh_small" && sync
  calls_fresh=$(calls_per "$files" "'$tool' 'run/*.txt' 3 1")
  sh -c "$replaced_small" >/dev/null 2>&1 && sync
  calls_replaced=$(calls_per "$files" "'$tool' 'run/*.txt' 3 1")
  rm -rf copy && sync
  calls_cp=$(calls_per "$files" "cp -r small copy")
fi
rm -rf run copy run.txt run.~xt out calls.txt

peak() {  # peak RSS in KiB of the command
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}'
}
make_text $((4 * size_mib * 1024 * 1024)) huge.txt
mem_big=$(peak "$tool" huge.txt 3 1)
rm -f huge.txt huge.~xt
head -c $((size_mib / 4 * 1024 * 1024)) /dev/zero | tr '\0' 'x' > line.txt
printf '\r\n' >> line.txt
mem_line=$(peak "$tool" line.txt 3 1)
rm -f line.txt line.~xt
mem_many=$(peak "$tool" "many/*.txt" 3 1)

ms() { awk -v n="$1" 'BEGIN {printf "%.1f", n / 1e6}'; }
us_per() { awk -v n="$1" -v c="$2" 'BEGIN {printf "%.1f", n / 1e3 / c}'; }
row() {  # row LABEL NAME BASENAME [FILES]
  [ -n "${result[$2]:-}" ] || return 0
  local per=""
  [ -z "${4:-}" ] || per=$(us_per "${result[$2]}" "$4")
  printf '%-40s %10s %9s %8.2f x %s\n' "$1" "$(ms "${result[$2]}")" "$per" \
    "${ratio_of[$2]}" "$3"
}
echo
echo "przekod benchmark: $size_mib MiB file; $files and $many files of 4 KiB;"
echo "median of $runs rounds on fresh copies, sync before each; each ratio is"
echo "the median of a command against its baseline in the same round; $(nproc) cores"
printf '%-40s %10s %9s %10s\n' "case" "ms" "us/file" "ratio"
row 'cat big.txt > out && sync' cat 'cat'
row 'przekod big.txt 3 1' full 'cat'
row 'przekod big.txt 1 (detect)' short 'cat'
row 'tr, 18-byte map && sync' tr 'cat'
row 'iconv CP1250 -> ISO-8859-2 && sync' iconv 'cat'
row 'recode CP1250..CP852 && sync' recode 'cat'
row 'enconv -x CP852 && sync' enconv 'cat'
row "cp -r, $files files && sync" cp_small 'cp' "$files"
row "przekod \"*.txt\" 3 1, $files files" small 'cp' "$files"
row "przekod \"*.txt\" 1, $files files" small_short 'cp' "$files"
row "sed -i y/../../, $files files && sync" sed_small 'cp' "$files"
row "recode, $files files && sync" recode_small 'cp' "$files"
row "enconv, $files files && sync" enconv_small 'cp' "$files"
row "unix2dos, $files files && sync" unix2dos_small 'cp' "$files"
row "cp -r, $many files && sync" cp_many 'cp' "$many"
row "przekod \"*.txt\" 3 1, $many files" many 'cp' "$many"
row "first run, $files files" first_small 'first'
row "same command again, $files files" again_small 'first' "$files"
row "again after plain edits (3 4)" edited_small 'first' "$files"
row "first run, big.txt 3 1" first_big 'first'
row "same command again, big.txt" again_big 'first'
row "short form again, big.txt 1" again_big_short 'first'
row "again, every file given a letter" replaced_small 'first' "$files"
row "przekod big.txt 3 1, alone with 1" full_pair 'full'
row "przekod big.txt 1, alone with 3 1" short_pair 'full'
printf '%-40s %10s KiB\n' "peak RSS, $((4 * size_mib)) MiB file" "$mem_big"
printf '%-40s %10s KiB\n' "peak RSS, one $((size_mib / 4)) MiB line" "$mem_line"
printf '%-40s %10s KiB\n' "peak RSS, $many files" "$mem_many"

# The targets, each against its baseline of the same run: a time ratio is
# the median over the rounds of the two commands' ratio to each other.
figure() {  # figure NAME MEASURED BASELINE RATIO TARGET VALUE: VALUE <= TARGET?
  local verdict="met"
  awk -v v="$6" -v t="$5" 'BEGIN {exit !(v <= t)}' || verdict="missed"
  printf '%-42s %10s %10s %8.2f  <= %-9s %s\n' "$1" "$2" "$3" "$4" "$5$7" "$verdict"
}
time_figure() {  # time_figure NAME COMMAND BASELINE TARGET
  [ -n "${result[$2]:-}" ] && [ -n "${result[$3]:-}" ] || return 0
  figure "$1" "$(ms "${result[$2]}") ms" "$(ms "${result[$3]}") ms" \
    "${ratio_of[$2]}" "$4" "${ratio_of[$2]}" " x"
}
echo
echo "targets (ratio: median over the rounds of measured / baseline)"
if [ "$files" -lt 1000 ] || [ "$runs" -lt 3 ]; then
  # A run's own fixed calls and times weigh on each of few files, and one
  # round on a shared disk tells little: the verdicts are for real runs.
  echo "(a smoke run, $files files and $runs rounds: the targets are read at --files 1000 --runs 3 and more)"
fi
printf '%-42s %10s %10s %8s  %-12s\n' "figure" "measured" "baseline" "ratio" "target"
time_figure "a. same command again / first run" again_small first_small 0.5
time_figure "b. again after edits / first run" replaced_small first_small 1.5
if [ -n "$calls_fresh" ] && [ -n "$calls_cp" ]; then
  # cp -r of the same folder gives the scale; the target is the count.
  figure "c. system calls a file / cp -r's" "$calls_fresh" "$calls_cp" \
    "$(awk -v a="$calls_fresh" -v b="$calls_cp" 'BEGIN {printf "%.6f", a / b}')" \
    18 "$calls_fresh" " calls"
  printf '%-42s %10s\n' "   system calls a file, after edits" "$calls_replaced"
else
  echo "c. system calls a file: not measured (no strace)"
fi
time_figure "d. short form / full form, big.txt" short_pair full_pair 1.05
