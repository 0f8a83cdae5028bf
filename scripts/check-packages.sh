#!/usr/bin/env bash
# Builds the packages from finished build folders and tries each the way a
# user would: the .deb and the .tar.gz unpacked into a scratch folder, the
# Windows .zip unpacked and run under wine; each package's stamper stamps a
# file and its tool reads it back. Each package carries the CMake package
# and the bash completions; the example project is built against the
# .deb's CMake package (natively and with the mingw-w64 cross compiler),
# and the .deb's completions are tried with its programs.
# usage: check-packages.sh NATIVE_BUILD WINDOWS_BUILD
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
source "$root/scripts/wine.sh"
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

# The files beside the programs that every package carries, relative to
# its root (the .deb's /usr, the archives' top folder).
extras="lib/cmake/voredavodi/voredavodi-config.cmake lib/cmake/voredavodi/voredavodi-config-version.cmake
  lib/cmake/voredavodi/voredavodi-stamp-step.cmake share/bash-completion/completions/voredavodi
  share/bash-completion/completions/voredavodi-stamp share/voredavodi/voredavodi-report.schema.json"
# usage: carries PACKAGE ROOT FILE...
carries() {
  local package=$1 top=$2; shift 2
  for f in "$@"; do
    [ -f "$top/$f" ] || fail "no $f in $(basename "$package")"
  done
}

deb=$(ls "$native"/voredavodi_*_*.deb)
dpkg-deb -x "$deb" "$scratch/deb"
usr=$scratch/deb/usr
try "$usr/bin/voredavodi" "$usr/bin/voredavodi-stamp"
for page in voredavodi voredavodi-stamp; do
  [ -f "$usr/share/man/man1/$page.1" ] || fail "no man page $page(1) in the .deb"
  warnings=$(groff -man -ww -z "$usr/share/man/man1/$page.1" 2>&1)
  [ -z "$warnings" ] || fail "$page(1): $warnings"
done
carries "$deb" "$usr" $extras
# Make here, where the tests build with Ninja: both generators are tried.
generator="Unix Makefiles"
command -v make >/dev/null || generator=Ninja
for variant in native windows; do
  case $variant in
    native) args=(-DCONFIG=Debug) ;;
    windows) args=(-DCONFIG=Release "-DTOOLCHAIN=$root/cmake/mingw-w64.cmake") ;;
  esac
  cmake -DPREFIX="$usr" -DEXAMPLE_DIR="$root/example" -DWORK_DIR="$scratch/example-$variant" \
    -DTOOL="$usr/bin/voredavodi" -DGENERATOR="$generator" -DGIT="$(command -v git)" "${args[@]}" \
    -P "$root/tests/package/example_project.cmake" || fail "the example project ($variant) against the .deb"
done
bash "$root/tests/package/completions_test.sh" "$usr/share/bash-completion/completions" \
  "$usr/bin/voredavodi" "$usr/bin/voredavodi-stamp" || fail "the .deb's bash completions"
echo "ok: $(basename "$deb")"

tgz=$(ls "$native"/voredavodi-*-Linux.tar.gz)
mkdir "$scratch/tgz"
tar -xzf "$tgz" -C "$scratch/tgz"
try "$(ls -d "$scratch"/tgz/*/bin)/voredavodi" "$(ls -d "$scratch"/tgz/*/bin)/voredavodi-stamp"
carries "$tgz" "$(ls -d "$scratch"/tgz/*/)" $extras
echo "ok: $(basename "$tgz")"

zip=$(ls "$windows"/voredavodi-*-win64.zip)
mkdir "$scratch/zip"
(cd "$scratch/zip" && unzip -q "$zip")
top=$(ls -d "$scratch"/zip/*/)
carries "$zip" "$top" voredavodi.exe voredavodi-stamp.exe README.md LICENSE $extras
try "${top}voredavodi.exe" "${top}voredavodi-stamp.exe" "$wine"
echo "ok: $(basename "$zip")"
