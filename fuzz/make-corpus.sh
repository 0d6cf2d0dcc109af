#!/usr/bin/env bash
# Regenerates the seed corpora of the fuzz targets from short streams made by
# Debian's ffmpeg. Each seed is cut to a few KB: the fuzzer mutates small
# inputs fast, and the first packets already reach every header parser.
# fuzz_mpeg reads its decoding mode from the lowest bit of an input's last
# byte (odd: exact); its seeds are set to one mode or the other, half each,
# and come as system streams and as bare video elementary streams.
# Usage: fuzz/make-corpus.sh   (rewrites fuzz/corpus/*)
set -euo pipefail
cd "$(dirname "$0")"

max_bytes=6144
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
# seed DIR NAME FILE: keeps the first max_bytes of FILE as DIR/NAME.
seed() { head -c "$max_bytes" "$3" >"corpus/$1/$2"; }
# mpeg_seed NAME FILE fast|exact: a fuzz_mpeg seed, its last byte's lowest bit set for the mode.
mpeg_seed() {
  local out=corpus/fuzz_mpeg/$1 size last
  seed fuzz_mpeg "$1" "$2"
  size=$(stat -c %s "$out")
  last=$(tail -c 1 "$out" | od -An -tu1 | tr -d ' ')
  if [ "$3" = exact ]; then last=$((last | 1)); else last=$((last & ~1)); fi
  truncate -s $((size - 1)) "$out"
  printf "\\$(printf %03o "$last")" >>"$out"
}

rm -f corpus/fuzz_mpeg/* corpus/fuzz_theora/*
mkdir -p corpus/fuzz_mpeg corpus/fuzz_theora

# MPEG-1 system streams: tiny pictures so that whole GOPs fit in a seed.
src="testsrc=size=32x32:rate=25"
ff -f lavfi -i "$src" -t 0.4 -c:v mpeg1video -bf 2 -g 6 -q:v 4 -packet_size 512 -f mpeg "$work/ibp.mpg"
mpeg_seed ibp.mpg "$work/ibp.mpg" fast
ff -f lavfi -i "$src" -t 0.3 -c:v mpeg1video -g 1 -q:v 2 -f mpeg "$work/intra.mpg"
mpeg_seed intra.mpg "$work/intra.mpg" exact
# An odd size (partial macroblocks) and a coarse quantiser.
ff -f lavfi -i "testsrc2=size=25x17:rate=30" -t 0.4 -c:v mpeg1video -bf 1 -g 5 -q:v 20 -f mpeg "$work/odd.mpg"
mpeg_seed odd.mpg "$work/odd.mpg" fast
# Large motion for long motion vectors and f_codes above 1.
ff -f lavfi -i "mandelbrot=size=48x32:rate=25" -t 0.4 -c:v mpeg1video -bf 2 -g 8 -me_range 64 -f mpeg "$work/motion.mpg"
mpeg_seed motion.mpg "$work/motion.mpg" exact
# Audio packets interleaved with the video, as players meet them.
ff -f lavfi -i "$src" -f lavfi -i "sine=frequency=440:sample_rate=32000" -t 0.4 \
  -c:v mpeg1video -bf 2 -g 6 -c:a mp2 -b:a 32k -f mpeg "$work/audio.mpg"
mpeg_seed audio.mpg "$work/audio.mpg" fast
# Video CD layout: padding packets and a larger picture; only its start fits.
ff -f lavfi -i "testsrc=size=352x240:rate=30000/1001" -f lavfi -i "sine=sample_rate=44100" -t 0.2 \
  -target ntsc-vcd "$work/vcd.mpg"
mpeg_seed vcd-start.mpg "$work/vcd.mpg" exact
# Bare video elementary streams (refused by the system layer, read whole by
# the decoder): the video of the system streams above, each in the other mode.
ff -f lavfi -i "$src" -t 0.2 -c:v mpeg1video -f mpeg1video "$work/bare.m1v"
mpeg_seed bare.m1v "$work/bare.m1v" fast
for name in ibp:exact intra:fast odd:exact motion:fast; do
  ff -i "$work/${name%:*}.mpg" -c:v copy -f mpeg1video "$work/${name%:*}.m1v"
  mpeg_seed "${name%:*}.m1v" "$work/${name%:*}.m1v" "${name#*:}"
done

# Ogg Theora: the setup header alone is a few KB; these short files fit whole.
ff -f lavfi -i "$src" -t 0.3 -c:v libtheora -q:v 5 -g 4 -f ogg "$work/theora.ogv"
seed fuzz_theora theora.ogv "$work/theora.ogv"
ff -f lavfi -i "testsrc2=size=20x14:rate=15" -t 0.5 -c:v libtheora -pix_fmt yuv444p -q:v 2 -f ogg "$work/444.ogv"
seed fuzz_theora odd-444.ogv "$work/444.ogv"
ff -f lavfi -i "$src" -t 0.3 -c:v libtheora -pix_fmt yuv422p -f ogg "$work/422.ogv"
seed fuzz_theora 422.ogv "$work/422.ogv"
ff -f lavfi -i "$src" -f lavfi -i "sine=sample_rate=8000" -t 0.3 \
  -c:v libtheora -c:a libvorbis -q:a 0 -f ogg "$work/vorbis.ogv"
seed fuzz_theora vorbis.ogv "$work/vorbis.ogv"
ls -l corpus/*
