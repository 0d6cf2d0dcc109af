#!/usr/bin/env bash
# Makes the bundled sample, samples/sample.mpg: three seconds of ffmpeg's
# moving test picture, 352x240 at 25 pictures a second, as an MPEG-1 system
# stream with two B pictures between references (GOP of 12).
set -euo pipefail
cd "$(dirname "$0")/.."

out=samples/sample.mpg
mkdir -p samples
ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=352x240:rate=25" -t 3 \
  -c:v mpeg1video -b:v 350k -maxrate 350k -bufsize 1M -g 12 -bf 2 -muxrate 4000k -f mpeg "$out.tmp.mpg"
mv "$out.tmp.mpg" "$out"
echo "make-sample: wrote $out ($(stat -c %s "$out") bytes)"
