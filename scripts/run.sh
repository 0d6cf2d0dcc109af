#!/usr/bin/env bash
# Installs what is missing, builds kelvra (Release) and runs the main job:
# plays the bundled sample in the window when a display is available, and
# otherwise decodes it with kelvra-bench and prints the timing.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
# Only the two programs and what they need; scripts/test.sh builds the rest
# (the test suites). The window is there only when Qt 6 and libyuv were found.
targets=(kelvra-bench)
if ninja -C build -t query kelvra >/dev/null 2>&1; then
  targets+=(kelvra)
fi
cmake --build build -j "$(nproc)" --target "${targets[@]}"

sample=samples/sample.mpg
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/kelvra ]; then
  exec build/kelvra "$sample"
elif [ -x build/kelvra-bench ]; then
  exec build/kelvra-bench "$sample"
else
  echo "run: kelvra-bench is not built yet; the build finished"
fi
