#!/usr/bin/env bash
# Runs a fuzzing campaign: builds the fuzz targets with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer in out/fuzz, then runs
# each target in turn, one at a time and at the lowest priority, for the
# given number of seconds (default 1800), starting from its seed corpus in
# tests/fuzz/corpus/. What a run finds is kept in out/fuzz-campaign/:
#   <target>/corpus     the inputs that reached new code (not checked in)
#   <target>/crashes    inputs that made the target fail, if any
#   <target>.log        libFuzzer's output, with its final statistics
# Installs clang and libFuzzer first when they are missing (Debian packages).
# usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${OUT:-$root/out}
seconds=${1:-1800}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in tests/fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi

bash "$root/scripts/need.sh" cmake ninja-build clang libclang-rt-14-dev
mkdir -p "$out/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$out/fuzz" -G Ninja -DVV_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVV_WERROR=ON >"$out/fuzz.configure.log" 2>&1 ||
  { cat "$out/fuzz.configure.log"; exit 1; }
nice -n 19 cmake --build "$out/fuzz" -j 1

campaign=$out/fuzz-campaign
status=0
for t in "${targets[@]}"; do
  dir=$campaign/$t
  mkdir -p "$dir/corpus" "$dir/crashes"
  extra=()
  [ -f "tests/fuzz/$t.dict" ] && extra+=("-dict=tests/fuzz/$t.dict")
  # The stamper's parser reports every refusal on standard error.
  [ "$t" = stamp_raw_fuzz ] && extra+=(-close_fd_mask=2)
  echo "== $t for $seconds seconds"
  if ! nice -n 19 "$out/fuzz/tests/$t" -max_total_time="$seconds" -timeout=10 -max_len=8192 \
       -print_final_stats=1 -artifact_prefix="$dir/crashes/" "${extra[@]}" \
       "$dir/corpus" "tests/fuzz/corpus/$t" >"$dir.log" 2>&1; then
    echo "   $t FAILED: see $dir.log and $dir/crashes/"
    status=1
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb|stat::new_units_added)' "$dir.log" | sed 's/^/   /'
done
exit $status
