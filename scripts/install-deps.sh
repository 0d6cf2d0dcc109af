#!/usr/bin/env bash
# Installs, with apt-get and without prompts, whatever kelvra needs on Debian 12
# that is not there yet. Works as root, and through sudo as a normal user.
set -euo pipefail

packages=(
  # build, and the formatting check
  build-essential g++ cmake ninja-build pkg-config git clang-format
  # bench: command line, JSON, difference pictures, MD5 (libcrypto)
  libcli11-dev nlohmann-json3-dev libpng-dev libssl-dev
  # Debian package (cpack: dpkg-shlibdeps and file)
  dpkg-dev file
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # Ogg Theora source
  libogg-dev libtheora-dev libvorbis-dev
  # FFmpeg: headers for the run-time binding, tools as a reference in tests
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev ffmpeg
  # test media
  mjpegtools
  # black-box reference decoder and speed peer
  mpeg2dec
  # window
  qt6-base-dev libyuv-dev xvfb xauth x11-utils fonts-noto-cjk
  # Qt's own texts in Japanese (the file dialog's)
  qt6-translations-l10n
  # window tests: keys and the exit command typed, the window closed over X,
  # a drop helper's X library, a window manager
  xdotool libxcb1-dev libx11-dev openbox
  # fuzzing (clang's libFuzzer runtime) and benchmark timing (bench/compare times runs with python3)
  clang libclang-rt-14-dev hyperfine time python3
  # bench tests: the JUnit report checked against its schema; the progress line seen in a terminal
  libxml2-utils bsdutils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
