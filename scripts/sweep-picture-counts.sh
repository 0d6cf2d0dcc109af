#!/usr/bin/env bash
# Compares the number of pictures kelvra-bench decodes with ffprobe's count
# over a few hundred generated MPEG-1 system streams: picture sizes,
# durations, GOP lengths, B-picture counts, slice layouts, picture sources and
# three ways to make them (ffmpeg's own muxer; mjpegtools' mpeg2enc and
# mplex; ffmpeg's elementary stream muxed by mplex).
#
# Not part of the suite: it takes a few minutes. Streams that fail are kept
# in the work directory; small ones make good fixtures.
#
#   scripts/sweep-picture-counts.sh [-n CASES] [-j JOBS] [-b KELVRA_BENCH] [-w WORKDIR]
#
# Exit status: 0 when every count matches, 1 when one does not.
set -euo pipefail

cases=300
jobs=8
bench="$(cd "$(dirname "$0")/.." && pwd)/build/kelvra-bench"
work=""
while getopts "n:j:b:w:" opt; do
  case "$opt" in
    n) cases="$OPTARG" ;;
    j) jobs="$OPTARG" ;;
    b) bench="$OPTARG" ;;
    w) work="$OPTARG" ;;
    *) sed -n '2,14p' "$0"; exit 2 ;;
  esac
done
[ -x "$bench" ] || { echo "sweep: no kelvra-bench at $bench" >&2; exit 2; }
for tool in ffmpeg ffprobe mpeg2enc mplex; do
  command -v "$tool" >/dev/null || { echo "sweep: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
if [ -z "$work" ]; then
  work="$(mktemp -d /tmp/kelvra-sweep.XXXXXX)"
fi
mkdir -p "$work"
export bench work

# One case: its parameters are picked from the lists below by the case
# number with strides that share no factor with the list lengths, so every
# list is walked through and the combinations vary.
run_case() {
  local i=$1
  local sizes=(96x64 112x80 128x96 160x112 176x120 176x144 208x160 240x176 250x170 320x240 352x240 352x288 100x76)
  local durations=(1.5 2 2.6 3.2 4 5 1.04)
  local gops=(12 6 15 18 1 9 30)
  local bframes=(2 0 1 3)
  local slices=(default rows2 rows4 ps300 ps700)
  local sources=("testsrc" "testsrc2" "mandelbrot" "testsrc2,noise=alls=24:allf=t+u" "smptebars")
  local muxers=(ffmpeg mplex ffmpeg-mplex)

  local size=${sizes[$(((i * 1) % ${#sizes[@]}))]}
  local duration=${durations[$(((i * 3 + i / 13) % ${#durations[@]}))]}
  local gop=${gops[$(((i * 5 + i / 7) % ${#gops[@]}))]}
  local bf=${bframes[$(((i + i / 4) % ${#bframes[@]}))]}
  local slice=${slices[$(((i * 2 + i / 5) % ${#slices[@]}))]}
  local source=${sources[$(((i * 3 + i / 11) % ${#sources[@]}))]}
  local muxer=${muxers[$(((i + i / 3) % ${#muxers[@]}))]}
  # mpeg2enc takes at most two B pictures per reference picture and makes
  # its own slices (one per row).
  if [ "$muxer" = mplex ]; then
    [ "$bf" -gt 2 ] && bf=2
    slice=default
  fi
  [ "$gop" -eq 1 ] && bf=0

  local name
  name=$(printf 'case%03d-%s-%ss-g%s-b%s-%s-%s' "$i" "$size" "$duration" "$gop" "$bf" "$slice" "$muxer")
  local out="$work/$name.mpg"
  local log="$work/$name.log"
  local lavfi="${source%%,*}=size=$size:rate=25"
  [ "$source" != "${source%%,*}" ] && lavfi="$lavfi,${source#*,}"

  local sliceopts=()
  case "$slice" in
    rows2) sliceopts=(-slices 2 -threads 2) ;;
    rows4) sliceopts=(-slices 4 -threads 4) ;;
    ps300) sliceopts=(-ps 300) ;;
    ps700) sliceopts=(-ps 700) ;;
  esac

  local made=1
  case "$muxer" in
    ffmpeg)
      ffmpeg -nostdin -v error -y -f lavfi -i "$lavfi" -t "$duration" -c:v mpeg1video -b:v 800k -g "$gop" -bf "$bf" \
        "${sliceopts[@]}" -f mpeg "$out" 2>>"$log" || made=0 ;;
    ffmpeg-mplex)
      ffmpeg -nostdin -v error -y -f lavfi -i "$lavfi" -t "$duration" -c:v mpeg1video -b:v 800k -g "$gop" -bf "$bf" \
        "${sliceopts[@]}" -f mpeg1video "$work/$name.m1v" 2>>"$log" &&
        mplex -v 0 -f 0 -V -r 10000 -b 200 -o "$out" "$work/$name.m1v" 2>>"$log" || made=0 ;;
    mplex)
      local gmin=$((gop < 6 ? gop : gop / 2))
      ffmpeg -nostdin -v error -f lavfi -i "$lavfi" -t "$duration" -pix_fmt yuv420p -f yuv4mpegpipe - 2>>"$log" |
        mpeg2enc -v 0 -f 0 -b 800 -g "$gmin" -G "$gop" -R "$bf" -o "$work/$name.m1v" 2>>"$log" &&
        mplex -v 0 -f 0 -V -r 10000 -b 200 -o "$out" "$work/$name.m1v" 2>>"$log" || made=0 ;;
  esac
  if [ "$made" -ne 1 ] || [ ! -s "$out" ]; then
    printf '%s\tskipped\t-\t-\t-\n' "$name"
    rm -f "$out" "$work/$name.m1v"
    return 0
  fi

  local expected messages got status=0 damage
  damage=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$out" 2>&1 >"$work/$name.count") || true
  expected=$(tr -d '[:space:]' <"$work/$name.count")
  rm -f "$work/$name.count"
  messages=$("$bench" --source=mpeg1 "$out" 2>&1 >/dev/null) || status=$?
  got=$(sed -n 's/.* frames=\([0-9]*\) .*/\1/p' <<<"$messages")
  if [ "$got" = "$expected" ] && [ "$status" -eq 0 ]; then
    printf '%s\tok\t%s\t%s\t%s\n' "$name" "$got" "$expected" "$status"
    rm -f "$out" "$work/$name.m1v" "$log"
  elif [ "$got" = "$expected" ] && [ "$status" -eq 3 ] && [ -n "$damage" ]; then
    # mplex sometimes leaves the last picture incomplete; ffprobe reports it
    # damaged too, and the stream error is then kelvra's right answer.
    printf '%s\tcut\t%s\t%s\t%s\n' "$name" "$got" "$expected" "$status"
    printf '%s\n%s\n' "$damage" "$messages" >>"$log"
  else
    printf '%s\tFAIL\t%s\t%s\t%s\n' "$name" "${got:-?}" "$expected" "$status"
    printf '%s\n' "$messages" >>"$log"
  fi
}
export -f run_case

results="$work/results.tsv"
seq 0 $((cases - 1)) | xargs -P "$jobs" -I{} bash -c 'run_case {}' | sort >"$results"

total=$(grep -vc $'\tskipped\t' "$results" || true)
skipped=$(grep -c $'\tskipped\t' "$results" || true)
failed=$(grep -c $'\tFAIL\t' "$results" || true)
cut=$(grep -c $'\tcut\t' "$results" || true)
echo "case	result	kelvra	ffprobe	exit"
grep $'\tFAIL\t' "$results" || true
echo "sweep: $total streams, $failed with another picture count or exit status than ffprobe's," \
  "$cut cut short by the muxer (same count, stream error), $skipped not made; results in $results"
[ "$failed" -eq 0 ]
