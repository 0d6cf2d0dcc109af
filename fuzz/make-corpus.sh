#!/usr/bin/env bash
# Regenerates the seed corpora of the fuzz targets from short streams made by
# Debian's ffmpeg. Each seed is cut to a few KB: the fuzzer mutates small
# inputs fast, and the first packets already reach every header parser.
# Usage: fuzz/make-corpus.sh   (rewrites fuzz/corpus/*)
set -euo pipefail
cd "$(dirname "$0")"

max_bytes=6144
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
# seed DIR NAME FILE: keeps the first max_bytes of FILE as DIR/NAME.
seed() { head -c "$max_bytes" "$3" >"corpus/$1/$2"; }

rm -f corpus/fuzz_mpeg/* corpus/fuzz_theora/*
mkdir -p corpus/fuzz_mpeg corpus/fuzz_theora

# MPEG-1 system streams: tiny pictures so that whole GOPs fit in a seed.
src="testsrc=size=32x32:rate=25"
ff -f lavfi -i "$src" -t 0.4 -c:v mpeg1video -bf 2 -g 6 -q:v 4 -packet_size 512 -f mpeg "$work/ibp.mpg"
seed fuzz_mpeg ibp.mpg "$work/ibp.mpg"
ff -f lavfi -i "$src" -t 0.3 -c:v mpeg1video -g 1 -q:v 2 -f mpeg "$work/intra.mpg"
seed fuzz_mpeg intra.mpg "$work/intra.mpg"
# An odd size (partial macroblocks) and a coarse quantiser.
ff -f lavfi -i "testsrc2=size=25x17:rate=30" -t 0.4 -c:v mpeg1video -bf 1 -g 5 -q:v 20 -f mpeg "$work/odd.mpg"
seed fuzz_mpeg odd.mpg "$work/odd.mpg"
# Large motion for long motion vectors and f_codes above 1.
ff -f lavfi -i "mandelbrot=size=48x32:rate=25" -t 0.4 -c:v mpeg1video -bf 2 -g 8 -me_range 64 -f mpeg "$work/motion.mpg"
seed fuzz_mpeg motion.mpg "$work/motion.mpg"
# Audio packets interleaved with the video, as players meet them.
ff -f lavfi -i "$src" -f lavfi -i "sine=frequency=440:sample_rate=32000" -t 0.4 \
  -c:v mpeg1video -bf 2 -g 6 -c:a mp2 -b:a 32k -f mpeg "$work/audio.mpg"
seed fuzz_mpeg audio.mpg "$work/audio.mpg"
# Video CD layout: padding packets and a larger picture; only its start fits.
ff -f lavfi -i "testsrc=size=352x240:rate=30000/1001" -f lavfi -i "sine=sample_rate=44100" -t 0.2 \
  -target ntsc-vcd "$work/vcd.mpg"
seed fuzz_mpeg vcd-start.mpg "$work/vcd.mpg"
# A bare video elementary stream: refused by the system layer.
ff -f lavfi -i "$src" -t 0.2 -c:v mpeg1video -f mpeg1video "$work/bare.m1v"
seed fuzz_mpeg bare.m1v "$work/bare.m1v"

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
