#!/usr/bin/env bash
# Records kelvra-bench's per-frame MD5s of every media file under the given
# files and directories into one file, a block per input with its exit
# status, so that two builds (or two commits) can be compared with diff:
#
#   scripts/frame-md5s.sh [--bench-arg=ARG]... BENCH OUT [FILE|DIR]...
#
# Each --bench-arg is passed to kelvra-bench before --framemd5 (--exact for
# the standard decode, --fast for the fast mode where kelvra-bench has it).
#
# With no inputs: the fixtures of build/ (made by its test suite), the
# regression inputs, the sample, the fuzz seeds and bench/compare's perf
# streams, of this checkout. Inputs are recorded by the names given, so give
# both runs the same ones.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

benchArgs=()
while [ $# -gt 0 ] && [[ $1 == --bench-arg=* ]]; do
  benchArgs+=("${1#--bench-arg=}")
  shift
done
[ $# -ge 2 ] || { echo "usage: scripts/frame-md5s.sh [--bench-arg=ARG]... BENCH OUT [FILE|DIR]..." >&2; exit 2; }
bench=$1 out=$2
shift 2
[ -x "$bench" ] || { echo "frame-md5s: $bench is not built" >&2; exit 1; }
[ $# -gt 0 ] || set -- "$root"/build/fixtures "$root"/tests/regression/inputs "$root"/samples "$root"/fuzz/corpus \
  "$root"/build/perf-streams

: >"$out"
count=0
while IFS= read -r file; do
  status=0
  md5s=$("$bench" "${benchArgs[@]}" --framemd5 "$file" 2>/dev/null) || status=$?
  {
    echo "== $file exit=$status frames=$(grep -vc '^#' <<<"$md5s" || true)"
    echo "$md5s"
  } >>"$out"
  count=$((count + 1))
done < <(find "$@" -type f ! -name '*.tmp*' ! -name 'tmp*' | sort)
echo "frame-md5s: $count files into $out" >&2
