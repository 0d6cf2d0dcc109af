#!/usr/bin/env bash
# Installs what is missing, builds kelvra (Release) and runs the main job:
# plays the bundled sample in the window when a display is available, and
# otherwise decodes it with kelvra-bench and prints the timing.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"

sample=samples/sample.mpg
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/kelvra ]; then
  exec build/kelvra "$sample"
elif [ -x build/kelvra-bench ]; then
  exec build/kelvra-bench "$sample"
else
  echo "run: kelvra-bench is not built yet; the build finished"
fi
