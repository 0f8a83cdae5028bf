#!/usr/bin/env bash
# Measures the tool side by side with the floor program (the least the work
# can cost), grep, ripgrep on one thread and on its default threads, and
# the Windows build under wine, on four generated workloads, against itself
# on a fifth (the cost of ten times the inputs), and its peak memory on a
# sixth (a sparse file of 3.9 GiB), and prints the median of the per-round
# ratios with the targets they must meet.
#
#   bash bench/run.sh [DATA_FOLDER]
#
# DATA_FOLDER receives the workloads (about 2.6 GB; kept for later runs);
# the default is $TMPDIR/voredavodi-bench, outside the repository. Builds go
# to out/bench and out/bench-windows. ROUNDS=n sets the rounds (at least 15).
# The tool runs with its default threads; the rows "tool, 1 thread" run it
# with VOREDAVODI_THREADS=1. Installs what is missing first (Debian
# packages; needs root or sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
data=${1:-${TMPDIR:-/tmp}/voredavodi-bench}
rounds=${ROUNDS:-15}
((rounds >= 15)) || { echo "ROUNDS must be at least 15" >&2; exit 2; }
jobs=$(nproc 2>/dev/null || echo 2)

bash "$root/scripts/need.sh" cmake ninja-build g++ gcc libbenchmark-dev ripgrep grep \
  g++-mingw-w64-x86-64-posix wine64

echo "== building (Release)"
build=$root/out/bench
winbuild=$root/out/bench-windows
mkdir -p "$root/out"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVV_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
cmake -S "$root" -B "$winbuild" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$winbuild" -j "$jobs" --target voredavodi >/dev/null
tool=$build/voredavodi
floor=$build/bench/bench_floor
empty=$build/bench/bench_empty
exe=$winbuild/voredavodi.exe

source "$root/scripts/wine.sh"
# A server that outlives each wine start by a minute, so that no run pays
# for starting one (a server already running for the prefix stays as it is).
"$wineserver" -p60 >/dev/null 2>&1 || true

echo "== workloads in $data"
"$build/bench/bench_workloads" "$data"
# Outputs go to memory where there is a tmpfs: truncating and rewriting a
# file on disk at every run would cost more than a short run itself.
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$shm/voredavodi-bench-out.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The outputs must be right before their times mean anything: every file
# yields its block, W4 all 100,000 of them, and the Windows build prints the
# same lines.
cd "$data"
cat w1/w1.bin w2/*.bin w3/*.bin w4/w4.bin w6/w6.bin >/dev/null
check() { # name, expected lines on standard output, command...
  local name=$1 lines=$2; shift 2
  local got
  got=$("$@" 2>/dev/null | tr -d '\r' | tee "$scratch/check.$name" | wc -l)
  [ "$got" -eq "$lines" ] || { echo "$name: $got lines, expected $lines" >&2; exit 1; }
}
check w1 1 "$tool" -c w1/w1.bin
check w2 1024 "$tool" -q $(cat w2/files.txt)
check w3 1024 "$tool" -q $(cat w3/files.txt)
check w4 1 "$tool" -c w4/w4.bin
check w2.win 1024 "$wine" "$exe" -q $(cat w2/files.txt)
check w4a 100000 "$tool" -a -c -q w4/w4.bin
check w4a.win 100000 "$wine" "$exe" -a -c -q w4/w4.bin
check w5.few 10000 "$tool" -q "$(cat w5/few/files.txt)"
check w5.many 100000 "$tool" -q "$(cat w5/many/files.txt)"
check w6 1 "$tool" -c w6/w6.bin
cmp -s "$scratch/check.w2" "$scratch/check.w2.win" && cmp -s "$scratch/check.w4a" "$scratch/check.w4a.win" ||
  { echo "the Linux and Windows builds print different reports" >&2; exit 1; }

# The search text of grep and ripgrep: the marker's printable part.
pattern='@VERSION-INFO@'
mib=1048576
cat >"$scratch/plan" <<PLAN
cmd w1.tool 1 $tool w1/w1.bin
cmd w1.tool1 1 env VOREDAVODI_THREADS=1 $tool w1/w1.bin
cmd w1.floor 1 $floor w1/w1.bin
cmd w1.grep 1 grep -c -a -F $pattern w1/w1.bin
cmd w1.rg1 1 rg -j1 -c -a -F $pattern w1/w1.bin
cmd w1.rg 1 rg -c -a -F $pattern w1/w1.bin
cmd w1.win 1 $wine $exe w1/w1.bin
cmd w2.tool 1 $tool %w2/files.txt
cmd w2.tool1 1 env VOREDAVODI_THREADS=1 $tool %w2/files.txt
cmd w2.floor 1 $floor %w2/files.txt
cmd w2.grep 1 grep -c -a -F $pattern %w2/files.txt
cmd w2.rg1 1 rg -j1 -c -a -F $pattern %w2/files.txt
cmd w2.rg 1 rg -c -a -F $pattern %w2/files.txt
cmd w2.win 1 $wine $exe %w2/files.txt
cmd w3.tool 5 $tool %w3/files.txt
cmd w3.floor 5 $floor %w3/files.txt
cmd w3.grep 5 grep -c -a -F $pattern %w3/files.txt
cmd w3.rg1 5 rg -j1 -c -a -F $pattern %w3/files.txt
cmd w3.rg 5 rg -c -a -F $pattern %w3/files.txt
cmd w3.win 1 $wine $exe %w3/files.txt
cmd w4.tool 3 $tool w4/w4.bin
cmd w4.floor 3 $floor w4/w4.bin
cmd w4.grep 3 grep -c -a -F $pattern w4/w4.bin
cmd w4.rg1 3 rg -j1 -c -a -F $pattern w4/w4.bin
cmd w4.rg 3 rg -c -a -F $pattern w4/w4.bin
cmd w4.win 1 $wine $exe w4/w4.bin
cmd w4a.tool 3 $tool -a -c w4/w4.bin
cmd w4a.floor 3 $floor -a w4/w4.bin
cmd w4a.win 1 $wine $exe -a -c w4/w4.bin
cmd w5.few 10 $tool -q $(cat "$data/w5/few/files.txt")
cmd w5.many 1 $tool -q $(cat "$data/w5/many/files.txt")
cmd w5.few.floor 10 $floor -d w5/few
cmd w5.many.floor 1 $floor -d w5/many
cmd w6.tool 1 $tool w6/w6.bin
cmd start.tool 50 $tool -h
cmd start.empty 50 $empty
cmd start.win 3 $wine $exe -h

ratio "W1: 1 GiB, one block" "tool / rg -j1" w1.tool w1.rg1 0.9
ratio "W1: 1 GiB, one block" "tool / rg" w1.tool w1.rg -
ratio "W1: 1 GiB, one block" "tool / floor" w1.tool w1.floor -
ratio "W1: 1 GiB, one block" "tool / grep" w1.tool w1.grep -
ratio "W1: 1 GiB, one block" "tool, 1 thread / rg -j1" w1.tool1 w1.rg1 -
ratio "W1: 1 GiB, one block" "Windows tool (wine) / floor" w1.win w1.floor -
ratio "W2: 1024 x 1 MiB" "tool / rg" w2.tool w2.rg 0.8
ratio "W2: 1024 x 1 MiB" "tool / rg -j1" w2.tool w2.rg1 -
ratio "W2: 1024 x 1 MiB" "tool / floor" w2.tool w2.floor -
ratio "W2: 1024 x 1 MiB" "tool / grep" w2.tool w2.grep -
ratio "W2: 1024 x 1 MiB" "tool, 1 thread / rg" w2.tool1 w2.rg -
ratio "W2: 1024 x 1 MiB" "Windows tool (wine) / floor" w2.win w2.floor -
ratio "W3: 1024 x 4 KiB" "tool / floor" w3.tool w3.floor 1.0
ratio "W3: 1024 x 4 KiB" "tool / grep" w3.tool w3.grep <1
ratio "W3: 1024 x 4 KiB" "tool / rg -j1" w3.tool w3.rg1 <1
ratio "W3: 1024 x 4 KiB" "tool / rg" w3.tool w3.rg <1
ratio "W3: 1024 x 4 KiB" "Windows tool (wine) / floor" w3.win w3.floor -
ratio "W4: 100,000 blocks, first" "tool / floor" w4.tool w4.floor 0.1
ratio "W4: 100,000 blocks, first" "tool / grep" w4.tool w4.grep -
ratio "W4: 100,000 blocks, first" "tool / rg -j1" w4.tool w4.rg1 -
ratio "W4: 100,000 blocks, first" "tool / rg" w4.tool w4.rg -
ratio "W4: 100,000 blocks, first" "Windows tool (wine) / floor" w4.win w4.floor -
ratio "W4 -a -c: all 100,000" "tool / floor's memmem loop" w4a.tool w4a.floor 1.0
ratio "W4 -a -c: all 100,000" "Windows tool (wine) / floor" w4a.win w4a.floor -
ratio "W5: 10,000 files, pattern" "tool / floor" w5.few w5.few.floor -
ratio "W5: 100,000 files, pattern" "tool / floor" w5.many w5.many.floor -
ratio "W5: 100,000 / 10,000 files" "tool" w5.many w5.few -
ratio "W5: 100,000 / 10,000 files" "floor" w5.many.floor w5.few.floor -
growth "W5: 100,000 / 10,000 files" "tool's growth / floor's" w5.many w5.few w5.many.floor w5.few.floor 1.1
ratio "start-up: -h" "tool / empty C program" start.tool start.empty 1.0
ratio "start-up: -h" "Windows tool (wine) / empty" start.win start.empty -
memory "peak memory W1" "max RSS / 16 MiB" w1.tool $((16 * mib))
memory "peak memory W2" "max RSS / 16 MiB" w2.tool $((16 * mib))
memory "peak memory W3" "max RSS / 16 MiB" w3.tool $((16 * mib))
memory "peak memory W4" "max RSS / 16 MiB" w4.tool $((16 * mib))
memory "peak memory W4 -a -c" "max RSS / (16 MiB + 48 B a block)" w4a.tool $((16 * mib + 100000 * 48))
memory "peak memory W5, 100,000" "max RSS / (16 MiB + 48 B a block)" w5.many $((16 * mib + 100000 * 48))
memory "peak memory W6: 3.9 GiB" "max RSS / 16 MiB" w6.tool $((16 * mib))
PLAN

echo "== load before: $(uptime)"
echo "== $rounds interleaved rounds"
status=0
"$build/bench/bench_harness" -r "$rounds" -C "$data" -o "$scratch" "$scratch/plan" || status=$?

# The two Google Benchmarks that go with the table: the searcher against
# memmem in memory, and the comparison's growth with the number of blocks.
echo "== extract_block / memmem over 256 MiB of random bytes (median of 31 side-by-side iterations)"
"$build/tests/search_bench" --benchmark_filter=per_memmem --benchmark_color=false 2>/dev/null |
  sed -n 's/.*extract_per_memmem=\([0-9.]*\).*/extract_block throughput \/ memmem throughput: \1 (target: at least 1)/p'
echo "== compare_versions, 1,000 groups; 131,072 groups of one block"
"$build/tests/compare_bench" --benchmark_filter='growth|side_by_side' --benchmark_color=false 2>/dev/null |
  sed -n -e 's/.*many_per_few=\([0-9.]*\).*/time for 1,000,000 blocks \/ time for 100,000 blocks: \1 (linear: at most 11)/p' \
    -e 's/.*crafted_per_sequential=\([0-9.]*\).*/time for crafted group numbers \/ time for sequential ones: \1 (at most 1.5)/p'
echo "== load after: $(uptime)"
exit $status
