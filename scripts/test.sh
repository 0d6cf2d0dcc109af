#!/usr/bin/env bash
# Installs what is missing, checks the formatting, and runs everything CI
# checks, warnings as errors throughout; exits non-zero if anything fails:
# - the normal build (Release, with the micro-benchmarks built) and the whole suite;
# - clang: the whole tree built, every suite but the window's run;
# - the plain kernels (KELVRA_SIMD=OFF): the decoder's suites only;
# - AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite;
# - every fuzz target for 60 seconds (scripts/fuzz.sh).
# Under CI=true a test that skips fails unless its machine lacks what no
# installation gives (tests/support/skip_policy.h). The extra builds build
# only what they check, so that the whole run fits a two-core machine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

# Every C++ file as the repository's .clang-format lays it out.
find src tests bench fuzz -name '*.cpp' -o -name '*.h' | sort | xargs clang-format --dry-run --Werror
bash scripts/check-deps.sh  # the layering of src/, against includes and libraries

# configure DIR CMAKE-ARGS...
configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DKELVRA_WERROR=ON "$@"
}

# run_tests DIR CTEST-ARGS...: the window's tests need a display; Qt's
# offscreen platform serves them (the end-to-end ones start their own Xvfb).
run_tests() {
  local dir=$1; shift
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" "$@"
}

echo "test: Release build, whole suite"
configure build -DCMAKE_BUILD_TYPE=Release -DKELVRA_BENCH=ON
cmake --build build -j "$jobs"
run_tests build

# The window's tests are left out: they check Qt and the X server, not the compiler.
echo "test: clang build, every suite but the window's"
CC=clang CXX=clang++ configure build-clang -DCMAKE_BUILD_TYPE=Release
cmake --build build-clang -j "$jobs"
run_tests build-clang -L '^test_' -LE '^test_window$'

# The kernels every machine without SSE4.1 or AVX2 runs, which the SIMD
# machines of the other builds and of fuzzing never reach.
echo "test: plain kernels (KELVRA_SIMD=OFF), the decoder's suites"
configure build-plain -DCMAKE_BUILD_TYPE=Release -DKELVRA_SIMD=OFF -DKELVRA_WINDOW=OFF
cmake --build build-plain -j "$jobs" --target test_mpeg_video test_mpeg_system test_regression
run_tests build-plain -L '^test_(mpeg_video|mpeg_system|regression)$'

echo "test: AddressSanitizer + UndefinedBehaviorSanitizer build, whole suite"
configure build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVRA_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests build-sanitize

# The decoder's workers, the decode thread, the renderer and the bench's
# hashing workers under ThreadSanitizer. The window's suite is left out: Qt
# is not built with it.
echo "test: ThreadSanitizer build, the suites that decode on threads"
configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVRA_TSAN=ON -DKELVRA_WINDOW=OFF
cmake --build build-tsan -j "$jobs" --target kelvra-bench test_mpeg_video test_pipeline test_app test_bench
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests build-tsan -L '^test_(mpeg_video|pipeline|app|bench)$'
# Threaded decodes of a perf-set stream and of damaged copies (scripts/thread-md5s.sh's).
tsan_damaged=$(mktemp -d)
bash scripts/thread-md5s.sh --make-damaged="$tsan_damaged" build-tsan/kelvra-bench
for file in "$tsan_damaged"/bench-ipb-*.mpg "$tsan_damaged"/pan-sd-flip*.mpg build/perf-streams/pan-cif.mpg; do
  [ -f "$file" ] || continue
  for mode in "" --fast; do
    TSAN_OPTIONS=halt_on_error=1:exitcode=66 build-tsan/kelvra-bench $mode --threads=8 "$file" \
      >/dev/null 2>"$tsan_damaged/err" || true
    if grep -q 'ThreadSanitizer' "$tsan_damaged/err"; then
      cat "$tsan_damaged/err"
      exit 1
    fi
  done
done
rm -rf "$tsan_damaged"

echo "test: fuzzing"
bash scripts/fuzz.sh 60

echo "test: all suites passed"
