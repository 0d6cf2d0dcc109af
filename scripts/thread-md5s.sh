#!/usr/bin/env bash
# Checks that kelvra-bench's MPEG-1 decoder gives with threads what it gives
# with one: for every input, both modes (the standard decode and --fast) and
# each thread count, the same per-frame MD5s, the same messages on stderr
# (without the timing) and the same exit status as --threads=1.
#
#   scripts/thread-md5s.sh [--threads="2 3 4 8 16"] [--keep=DIR] [--reference=BENCH] [--make-damaged=DIR] BENCH [FILE|DIR]...
#
# --make-damaged=DIR only writes the damaged copies into DIR.
# With --reference, a second program's decode (run without --threads: a
# build of the branch one merges into) must also give what --threads=1 gives.
#
# With no inputs: the fixtures of build/ (made by its test suite), the
# regression inputs, the fuzz seeds, the sample and the perf streams
# (/tmp/perf-streams, else build/perf-streams), and damaged copies of a
# one-slice and two many-slice perf streams and of two fixtures: cut at
# several places and with bits flipped (fixed seeds, so that every run
# checks the same bytes).
# Prints one line per difference and a count; exits 1 on any difference.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

threads="2 3 4 8 16"
keep=""
reference=""
makeDamaged=""
while [ $# -gt 0 ]; do
  case $1 in
    --threads=*) threads=${1#--threads=} ;;
    --keep=*) keep=${1#--keep=} ;;
    --reference=*) reference=${1#--reference=} ;;
    --make-damaged=*) makeDamaged=${1#--make-damaged=} ;;
    *) break ;;
  esac
  shift
done
[ $# -ge 1 ] || { echo "usage: scripts/thread-md5s.sh [--threads=LIST] [--keep=DIR] [--reference=BENCH] [--make-damaged=DIR] BENCH [FILE|DIR]..." >&2; exit 2; }
bench=$1
shift
[ -x "$bench" ] || { echo "thread-md5s: $bench is not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

perf=/tmp/perf-streams
[ -d "$perf" ] || perf=$root/build/perf-streams

# make_damaged DIR: the damaged copies.
make_damaged() {
  mkdir -p "$1"
  # Cuts at a third, half and near the end; 8 bits flipped with seeds 1-2,
  # 40 with seeds 1-4, 200 with seeds 1-2.
  python3 - "$1" "$perf"/pan-sd.mpg "$perf"/fast-sd.mpg "$perf"/dense-720.mpg \
    "$root"/build/fixtures/bench-ipb.mpg "$root"/build/fixtures/bench-ipb.m1v <<'EOF'
import os, random, sys
out = sys.argv[1]
for path in sys.argv[2:]:
    if not os.path.isfile(path):
        continue
    data = open(path, 'rb').read()
    name = os.path.splitext(os.path.basename(path))[0]
    for part in (3, 2):
        open(os.path.join(out, f'{name}-cut{part}.mpg'), 'wb').write(data[:len(data) // part])
    open(os.path.join(out, f'{name}-cutend.mpg'), 'wb').write(data[:max(0, len(data) - 777)])
    for bits, seeds in ((8, 2), (40, 4), (200, 2)):
        for seed in range(1, seeds + 1):
            flipped = bytearray(data)
            r = random.Random(seed * 1000 + bits)
            for _ in range(bits):
                i = r.randrange(len(flipped))
                flipped[i] ^= 1 << r.randrange(8)
            open(os.path.join(out, f'{name}-flip{bits}-{seed}.mpg'), 'wb').write(flipped)
EOF
}

if [ -n "$makeDamaged" ]; then
  make_damaged "$makeDamaged"
  exit 0
fi

inputs=()
if [ $# -gt 0 ]; then
  inputs=("$@")
else
  for d in "$root"/build/fixtures "$root"/tests/regression/inputs "$root"/fuzz/corpus "$root"/samples "$perf"; do
    [ -d "$d" ] && inputs+=("$d")
  done
  damaged=${keep:-$work/damaged}
  make_damaged "$damaged"
  inputs+=("$damaged")
fi

# The decode's results without its timing: stdout, then stderr without the
# time line and the seconds and fps of the summary, then the exit status.
run() {
  local status=0
  local program=$bench
  if [ "$1" = --reference ]; then
    program=$reference
    shift
  fi
  "$program" "$@" >"$work/out" 2>"$work/err" || status=$?
  cat "$work/out"
  grep -v '^kelvra : ' "$work/err" | sed -E 's/ seconds=[0-9.]+//; s/ fps=[0-9.]+//' || true
  echo "exit=$status"
}

files=0 checks=0 differences=0
while IFS= read -r file; do
  files=$((files + 1))
  for mode in "" --fast; do
    one=$(run $mode --threads=1 --framemd5 "$file")
    if [ -n "$reference" ]; then
      checks=$((checks + 1))
      before=$(run --reference $mode --framemd5 "$file")
      if [ "$before" != "$one" ]; then
        differences=$((differences + 1))
        echo "differs from the reference: ${mode:-standard} --threads=1 $file"
        diff <(echo "$before") <(echo "$one") | head -6 || true
      fi
    fi
    for n in $threads; do
      checks=$((checks + 1))
      many=$(run $mode --threads="$n" --framemd5 "$file")
      if [ "$one" != "$many" ]; then
        differences=$((differences + 1))
        echo "differs: ${mode:-standard} --threads=$n $file"
        diff <(echo "$one") <(echo "$many") | head -6 || true
      fi
    done
  done
done < <(find "${inputs[@]}" -type f ! -name '*.tmp*' ! -name 'tmp*' ! -name '*.txt' ! -name '*.png' | sort)
echo "thread-md5s: $files files, $checks checks (threads $threads against 1, both modes), $differences differ" >&2
[ "$differences" -eq 0 ]
