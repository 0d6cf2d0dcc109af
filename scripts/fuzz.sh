#!/usr/bin/env bash
# Builds the fuzz tree (clang, libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs every fuzz target for
# SECONDS (default 60) from a copy of its seed corpus (fuzz/corpus/TARGET), with
# its dictionary. A crash, a sanitizer report, a hang (timeout), a leak or
# running out of memory fails the run; the input that caused it lands in
# build-fuzz/artifacts/. A target without seeds fails too: from an empty
# corpus a run of a minute hardly gets past the first start code.
# Usage: scripts/fuzz.sh [SECONDS]
# Environment: KELVRA_FUZZ_JOBS (parallel workers per target, default 1, at
# most 4 on the shared machine), KELVRA_FUZZ_BUILD (build directory).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${KELVRA_FUZZ_BUILD:-build-fuzz}
jobs=${KELVRA_FUZZ_JOBS:-1}
if [ "$jobs" -gt 4 ]; then jobs=4; fi

# -O1 -g without NDEBUG: asserts stay live and stacks stay readable.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
  -DKELVRA_FUZZ=ON -DKELVRA_WINDOW=OFF -DKELVRA_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" >/dev/null
mapfile -t targets < <(grep -v '^$' "$build/fuzz-targets.txt" || true)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "fuzz: no fuzz target is built yet" >&2
  exit 1
fi
for target in "${targets[@]}"; do
  if ! compgen -G "fuzz/corpus/$target/*" >/dev/null; then
    echo "fuzz: no seed corpus in fuzz/corpus/$target (fuzz/make-corpus.sh makes it)" >&2
    exit 1
  fi
done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

# A smaller quarantine keeps the freed picture buffers of earlier inputs from
# adding up to the RSS limit and being blamed on an innocent input.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0:quarantine_size_mb=64
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

dictionary_of() {
  case $1 in
    fuzz_mpeg) echo fuzz/mpeg.dict ;;
    fuzz_theora) echo fuzz/ogg.dict ;;
  esac
}

status=0
mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp fuzz/corpus/"$target"/* "$corpus"/
  args=(-timeout=10 -rss_limit_mb=2048 -detect_leaks=1 -max_total_time="$seconds"
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-")
  dict=$(dictionary_of "$target")
  if [ -n "$dict" ]; then args+=(-dict="$dict"); fi
  log="$build/artifacts/$target.log"
  echo "fuzz: $target for ${seconds}s ($jobs worker(s)), log in $log"
  if [ "$jobs" -gt 1 ]; then
    # Fork mode shares one corpus among the workers and stops at the first finding.
    args+=(-fork="$jobs")
  fi
  if "$build/$target" "${args[@]}" "$corpus" >"$log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|#[0-9]+ *DONE)' "$log" | tail -2 || true
  else
    echo "fuzz: $target FAILED; the end of its log:" >&2
    tail -40 "$log" >&2
    status=1
  fi
done
exit $status
