#!/usr/bin/env bash
# Builds the packages from finished build folders and tries each the way a
# user would: the .deb and the .tar.gz unpacked into a scratch folder, the
# Windows .zip unpacked and run under wine; each package's stamper stamps a
# file and its tool reads it back.
# usage: check-packages.sh NATIVE_BUILD WINDOWS_BUILD WINE
set -euo pipefail
native=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
wine=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$native" && cpack -G "DEB;TGZ" >/dev/null)
(cd "$windows" && cpack -G ZIP >/dev/null)

fail() { echo "package check failed: $*" >&2; exit 1; }

# Stamps a file with the given stamper and checks that the tool reads it.
# usage: try TOOL STAMP [EMULATOR]
try() {
  local tool=$1 stamp=$2 emulator=${3:-}
  rm -f "$scratch/stamped.bin"
  (cd "$scratch" && $emulator "$stamp" --set revision=4711 --set rel_type=R --set rel_year=2026 \
      --set rel_month=12 --set project_name=stamped --output stamped.bin)
  local out
  out=$(cd "$scratch" && $emulator "$tool" -s stamped.bin | tr -d '\r')
  [ "$out" = "R.2026.12.000004711" ] || fail "$tool read '$out'"
}

deb=$(ls "$native"/voredavodi_*_*.deb)
dpkg-deb -x "$deb" "$scratch/deb"
try "$scratch/deb/usr/bin/voredavodi" "$scratch/deb/usr/bin/voredavodi-stamp"
for page in voredavodi voredavodi-stamp; do
  [ -f "$scratch/deb/usr/share/man/man1/$page.1" ] || fail "no man page $page(1) in the .deb"
  warnings=$(groff -man -ww -z "$scratch/deb/usr/share/man/man1/$page.1" 2>&1)
  [ -z "$warnings" ] || fail "$page(1): $warnings"
done
echo "ok: $(basename "$deb")"

tgz=$(ls "$native"/voredavodi-*-Linux.tar.gz)
mkdir "$scratch/tgz"
tar -xzf "$tgz" -C "$scratch/tgz"
try "$(ls -d "$scratch"/tgz/*/bin)/voredavodi" "$(ls -d "$scratch"/tgz/*/bin)/voredavodi-stamp"
echo "ok: $(basename "$tgz")"

zip=$(ls "$windows"/voredavodi-*-win64.zip)
mkdir "$scratch/zip"
(cd "$scratch/zip" && unzip -q "$zip")
top=$(ls -d "$scratch"/zip/*/)
for f in voredavodi.exe voredavodi-stamp.exe README.md LICENSE; do
  [ -f "$top/$f" ] || fail "no $f in $(basename "$zip")"
done
try "${top}voredavodi.exe" "${top}voredavodi-stamp.exe" "$wine"
echo "ok: $(basename "$zip")"
