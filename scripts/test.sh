#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds kelvra twice (a
# normal build and an AddressSanitizer + UndefinedBehaviorSanitizer build, both
# with warnings as errors) and runs the whole test suite in both. Exits
# non-zero if anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

# Every C++ file as the repository's .clang-format lays it out.
find src tests bench fuzz -name '*.cpp' -o -name '*.h' | sort | xargs clang-format --dry-run --Werror
bash scripts/check-deps.sh  # the layering of src/, against includes and libraries

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DKELVRA_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  # The window's tests need a display: Qt's offscreen platform serves them.
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVRA_SANITIZE=ON

if [ -x scripts/extra-checks.sh ]; then
  bash scripts/extra-checks.sh
fi
echo "test: all suites passed"
