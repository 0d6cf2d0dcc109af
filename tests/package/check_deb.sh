#!/usr/bin/env bash
# Builds the Debian package of a build tree with cpack, inspects it with
# dpkg-deb and runs the programs unpacked from it.
#   check_deb.sh BUILD_DIR SAMPLE_FILE
set -euo pipefail
build=$(cd "$1" && pwd)
sample=$(realpath "$2")
out=$build/package
scratch=$build/package-check
rm -rf "$out" "$scratch"
mkdir -p "$out" "$scratch"

fail() { echo "check_deb: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$out" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$out"/kelvra_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one kelvra_*.deb in $out"
deb=${debs[0]}
echo "check_deb: $deb"

files=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/kelvra-bench ./usr/bin/kelvra ./usr/share/man/man1/kelvra-bench.1.gz ./usr/share/man/man1/kelvra.1.gz \
         ./usr/share/applications/kelvra.desktop ./usr/share/icons/hicolor/48x48/apps/kelvra.png \
         ./usr/share/doc/kelvra/copyright ./usr/share/doc/kelvra/changelog.gz ./usr/share/lintian/overrides/kelvra; do
  grep -qxF "$f" <<<"$files" || fail "the package lacks $f"
done

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for p in libqt6widgets6 libqt6gui6 libqt6core6 libogg0 libtheora0 libvorbis0a libyuv0; do
  grep -qE "(^|, )$p( |,|$)" <<<"$depends" || fail "Depends lacks $p"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
grep -qE "(^|, )qt6-translations-l10n( |,|$)" <<<"$recommends" || fail "Recommends lacks qt6-translations-l10n"
for p in libavformat libavcodec libavutil libswscale; do
  grep -qE "(^|, )$p[0-9]+" <<<"$recommends" || fail "Recommends lacks $p"
  ! grep -qE "(^|, )$p[0-9]+" <<<"$depends" || fail "$p must not be a Depends: it is loaded at run time"
done
[ "$(dpkg-deb -f "$deb" Package)" = kelvra ] || fail "package name"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
echo "Maintainer: $maintainer"
# A name and an address that mail can reach: not on this machine.
grep -qE '^[^<>]+ <[^@<>]+@[^@<>]+\.[A-Za-z]+>$' <<<"$maintainer" || fail "Maintainer is not 'Name <user@host.domain>': $maintainer"
[[ $maintainer != *@localhost* && $maintainer != *@localdomain* ]] || fail "Maintainer is on this machine: $maintainer"

dpkg -x "$deb" "$scratch/root"
bench=$scratch/root/usr/bin/kelvra-bench
version=$("$bench" --version)
echo "$version"
[[ $version == "kelvra-bench "[0-9]* ]] || fail "kelvra-bench --version said '$version'"
window_version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$scratch/root/usr/bin/kelvra" --version)
[[ $window_version == "kelvra "[0-9]* ]] || fail "kelvra --version said '$window_version'"
zgrep -q -e "compare=" "$scratch/root/usr/share/man/man1/kelvra-bench.1.gz" || fail "man page"
# Debian's machine-readable copyright file: the project's own paragraph, and
# the notices of the libraries that kelvra-bench carries inside it.
copyright=$scratch/root/usr/share/doc/kelvra/copyright
head -1 "$copyright" | grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "the copyright file is not in Debian's machine-readable format"
grep -qx "Upstream-Name: kelvra" "$copyright" || fail "the copyright file does not name kelvra"
grep -qxF "Files: *" "$copyright" || fail "the copyright file has no paragraph for kelvra's own files"
for license in BSD-3-Clause libpng Zlib; do
  grep -qx "License: $license" "$copyright" || fail "the copyright file lacks the $license notice"
done
zcat "$scratch/root/usr/share/doc/kelvra/changelog.gz" | head -1 | grep -q "^kelvra (${version#kelvra-bench }) " ||
  fail "the changelog's first entry is not this version"

"$bench" --framemd5 "$sample" >"$scratch/md5.txt" 2>"$scratch/err.txt" || { cat "$scratch/err.txt" >&2; fail "decode failed"; }
frames=$(grep -c '^0,' "$scratch/md5.txt")
grep -q "frames=$frames " "$scratch/err.txt" || { cat "$scratch/err.txt" >&2; fail "summary does not count $frames frames"; }
[ "$frames" -gt 0 ] || fail "no frames decoded"
echo "check_deb: decoded $frames frames from the unpacked kelvra-bench"
