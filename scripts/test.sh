#!/usr/bin/env bash
# Runs every test of the project:
#   1. the Windows build (mingw-w64), its unit tests under wine;
#   2. the native build: unit tests, fuzz-corpus replays and the end-to-end
#      cases, run against the native tool, the Windows tool under wine and,
#      but for those labelled slow, the native tool under valgrind, which
#      runs the unit tests once more as well;
#   3. the native unit tests and end-to-end cases again under AddressSanitizer
#      and UndefinedBehaviorSanitizer, but for the cases labelled slow,
#      which run once, in step 2;
#   4. the packages (.deb, .tar.gz, Windows .zip), unpacked and tried.
# Installs what is missing first (Debian packages; needs root or sudo).
# Build folders go to out/ (OUT=... to change).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${OUT:-$root/out}
jobs=$(nproc 2>/dev/null || echo 2)

# --- what the tests need ----------------------------------------------------
bash "$root/scripts/need.sh" cmake ninja-build g++ googletest libgtest-dev libgmock-dev libbenchmark-dev \
  g++-mingw-w64-x86-64-posix wine64 unzip groff-base valgrind python3-jsonschema

source "$root/scripts/wine.sh"

# --- wine: a prefix of our own, created once, and a server kept running ------
# Creating the prefix first keeps wine's first-run messages out of the
# tools' standard error; a persistent server keeps each start fast.
export WINEPREFIX=$out/wine-prefix
mkdir -p "$out" "$WINEPREFIX"
setsid "$wineserver" -p >/dev/null 2>&1 < /dev/null &
sleep 1
# wineboot, and the first Windows program of a fresh server, start wine's
# background services, which then stay with the persistent server. Started
# by a test, they would keep its output pipes open, and ctest would wait
# for them until its time runs out; started here, they write nowhere.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== creating the wine prefix"
  "$wine" wineboot -i >/dev/null 2>&1 </dev/null || true
else
  "$wine" wineboot >/dev/null 2>&1 </dev/null || true
fi
"$wine" cmd /c exit >/dev/null 2>&1 </dev/null || true
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT

configure() { # folder, extra cmake arguments...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DVV_WERROR=ON -DBUILD_TESTING=ON "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
}

run_ctest() { # folder, extra ctest arguments...
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 "$@")
}

echo "== Windows build"
configure "$out/windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release
cmake --build "$out/windows" -j "$jobs"

echo "== native build"
configure "$out/native" -DCMAKE_BUILD_TYPE=Release -DVV_BENCH=ON \
  -DVV_WINDOWS_TOOL="$out/windows/voredavodi.exe" -DVV_WINDOWS_STAMPER="$out/windows/voredavodi-stamp.exe" \
  -DVV_WINDOWS_HOLDER="$out/windows/tests/hold_open.exe"
cmake --build "$out/native" -j "$jobs"

echo "== sanitizer build"
configure "$out/sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVV_SANITIZE=ON
cmake --build "$out/sanitize" -j "$jobs"

echo "== Windows unit tests under wine"
run_ctest "$out/windows"
echo "== native tests, with the Windows tool's end-to-end cases and valgrind"
run_ctest "$out/native"
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest "$out/sanitize" -LE slow
echo "== packages, unpacked and tried"
bash "$root/scripts/check-packages.sh" "$out/native" "$out/windows"
echo "== all tests passed"
