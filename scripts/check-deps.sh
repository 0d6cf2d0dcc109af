#!/usr/bin/env bash
# Checks the layering of src/ against its #include lines and the libraries of
# CMakeLists.txt:
#   - src/mpeg, src/ogg, src/ffmpeg and src/frames include nothing of
#     src/display or src/app, and no Qt header;
#   - src/base includes only src/base, src/stream only src/stream and src/base;
#   - only src/pipeline's renderer and src/app include src/display;
#   - the libraries of those folders depend, directly or through others, on
#     no library that the rule keeps them from including.
# Prints each violation and exits 1 when there is one.
#
#   scripts/check-deps.sh [ROOT]     (default: this checkout)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

failures=0
fail() {
  echo "check-deps: $*" >&2
  failures=$((failures + 1))
}

# The project folder (base, stream, frames, display, mpeg, ogg, ffmpeg,
# pipeline, app) of a path under src/, or of an include path.
folder() {
  local path=${1#src/}
  echo "${path%%/*}"
}

# Every include line of src/ as FILE<TAB>INCLUDED, quotes or angle brackets kept.
includes() {
  grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' src --include='*.cpp' --include='*.h' |
    sed -E 's/^([^:]+):[[:space:]]*#[[:space:]]*include[[:space:]]*([<"][^">]*[">]).*/\1\t\2/'
}

while IFS=$'\t' read -r file included; do
  from=$(folder "$file")
  name=${included:1:${#included}-2}
  # Qt's headers: <QWidget>, <QtCore/...>, <qnamespace.h>.
  qt=false
  [[ ${included:0:1} == '<' && ($name == Q* || $name == Qt*/* || $name == q*.h) ]] && qt=true
  # Project headers are named from src/: "folder/file.h".
  to=
  [[ ${included:0:1} == '"' && $name == */* ]] && to=$(folder "$name")
  case $from in
    mpeg | ogg | ffmpeg | frames)
      $qt && fail "$file includes Qt ($name)"
      [[ $to == display || $to == app ]] && fail "$file includes $name"
      ;;
    base)
      [[ -n $to && $to != base ]] && fail "$file includes $name (src/base includes only itself)"
      ;;
    stream)
      [[ -n $to && $to != stream && $to != base ]] && fail "$file includes $name (src/stream includes only itself and src/base)"
      ;;
  esac
  if [[ $to == display && $from != display && $from != app && $file != src/pipeline/renderer.* ]]; then
    fail "$file includes $name (only src/pipeline's renderer and src/app include src/display)"
  fi
done < <(includes)

# The libraries: kelvra_library(NAME DIR DIR ... DEPS LIB...) and
# target_link_libraries(NAME ... LIB...), possibly over several lines.
declare -A deps
while IFS= read -r call; do
  read -r -a words <<<"$call"
  name=${words[1]}
  case ${words[0]} in
    kelvra_library)
      inDeps=false
      for word in "${words[@]:2}"; do
        case $word in
          DEPS) inDeps=true ;;
          EXCLUDE | DIR) inDeps=false ;;
          *) $inDeps && deps[$name]+=" $word" ;;
        esac
      done
      ;;
    target_link_libraries)
      for word in "${words[@]:2}"; do
        [[ $word == PUBLIC || $word == PRIVATE || $word == INTERFACE ]] || deps[$name]+=" $word"
      done
      ;;
  esac
done < <(sed -e 's/#.*//' CMakeLists.txt cmake/*.cmake | tr '\n' ' ' |
  grep -oE '(kelvra_library|target_link_libraries)\([^)]*\)' | sed -E 's/[()]/ /g')

# Every library that NAME reaches through its dependencies.
reach() {
  local -A seen=()
  local todo=("$1") lib dep
  while [ ${#todo[@]} -gt 0 ]; do
    lib=${todo[0]}
    todo=("${todo[@]:1}")
    for dep in ${deps[$lib]:-}; do
      [[ -n ${seen[$dep]:-} ]] && continue
      seen[$dep]=1
      todo+=("$dep")
      echo "$dep"
    done
  done
}

[ -n "${deps[kelvra_frames]+set}" ] || fail "CMakeLists.txt: no kelvra_frames library found"
for lib in kelvra_frames kelvra_mpeg_system kelvra_mpeg_video kelvra_ogg kelvra_ffmpeg kelvra_base kelvra_stream; do
  for dep in $(reach "$lib"); do
    case $lib:$dep in
      *:kelvra_display | *:kelvra_app_core | *:kelvra_window | *:Qt*)
        fail "CMakeLists.txt: $lib depends on $dep" ;;
      kelvra_base:kelvra_* | kelvra_stream:kelvra_*)
        [[ $lib == kelvra_stream && $dep == kelvra_base ]] || fail "CMakeLists.txt: $lib depends on $dep" ;;
    esac
  done
done

if [ $failures -gt 0 ]; then
  echo "check-deps: $failures violation(s)" >&2
  exit 1
fi
echo "check-deps: the layering holds"
