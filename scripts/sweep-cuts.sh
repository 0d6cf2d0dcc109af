#!/usr/bin/env bash
# Cuts media files at every STEP-th byte and runs kelvra-bench --framemd5 on
# each cut, then counts the outcomes (exit status and the message on stderr)
# per file. A stream that ends inside a picture should say so at every cut
# that lands in one; a cut right after a whole picture should end cleanly.
#
# Not part of the suite: it runs kelvra-bench a few hundred times.
#
#   scripts/sweep-cuts.sh [-b KELVRA_BENCH] [-s STEP] [-w WORKDIR] [FILE...]
#
# With no files it makes two of its own into WORKDIR (an ffmpeg system stream
# and the same pictures as a bare .m1v) and sweeps those. Per file, WORKDIR
# keeps NAME.cuts, one line a cut: its length, the exit status, the number of
# pictures, the MD5 of the --framemd5 output and the message, so that two
# builds' pictures can be compared cut by cut with diff.
#
# Exit status: 0, or 1 when a cut ended with a status other than 0, 1 or 3
# (a crash or a sanitizer report).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bench=$root/build/kelvra-bench
step=997
work=""
while getopts "b:s:w:" opt; do
  case "$opt" in
    b) bench="$OPTARG" ;;
    s) step="$OPTARG" ;;
    w) work="$OPTARG" ;;
    *) sed -n '2,18p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ -x "$bench" ] || { echo "sweep-cuts: no kelvra-bench at $bench" >&2; exit 2; }
[ -n "$work" ] || work=$root/build/sweep-cuts
mkdir -p "$work"

if [ $# -eq 0 ]; then
  # Three seconds of testsrc2 with B pictures: about 210 KB.
  ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
  source=(-f lavfi -i testsrc2=size=352x240:rate=25 -t 3 -c:v mpeg1video -b:v 500k -bf 2 -g 12)
  [ -s "$work/system.mpg" ] || ff "${source[@]}" -f mpeg "$work/system.mpg"
  [ -s "$work/elementary.m1v" ] || ff "${source[@]}" -f mpeg1video "$work/elementary.m1v"
  set -- "$work/system.mpg" "$work/elementary.m1v"
fi

failed=0
for file in "$@"; do
  name=$(basename "$file")
  size=$(stat -c %s "$file")
  cut=$work/cut.${name##*.}
  list=$work/$name.cuts
  : >"$list"
  for ((length = step; length < size; length += step)); do
    head -c "$length" "$file" >"$cut"
    status=0
    md5s=$("$bench" --framemd5 "$cut" 2>"$work/stderr") || status=$?
    # The bench's last line names the error; the timing and summary lines do not.
    message=$({ grep -v '^kelvra : \|^source=' "$work/stderr" || true; } | tail -n 1 | sed 's/^kelvra-bench: [^:]*: //')
    pictures=$(grep -vc '^#' <<<"$md5s" || true)
    echo "$length $status $pictures $(md5sum <<<"$md5s" | cut -c1-32) $message" >>"$list"
    case $status in 0 | 1 | 3) ;; *) failed=1 ;; esac
  done
  echo "$file: $size bytes, a cut every $step bytes"
  cut -d' ' -f2,5- "$list" | sort | uniq -c | sed 's/^ *\([0-9]*\) \([0-9]*\) \?/  \1 cuts: exit \2  /'
done
rm -f "$work"/cut.* "$work/stderr"
exit "$failed"
