#!/usr/bin/env bash
# Fuzzes the library: builds test/fuzz/module_fuzz.cpp as a libFuzzer program with clang
# (AddressSanitizer and UndefinedBehaviorSanitizer on) and runs it for the given number of seconds
# (default 300), starting from the shared corpus when it is there. Findings land in build/fuzz/crashes;
# each one becomes a small fixture test.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
source scripts/packages.sh
bash scripts/ensure-packages.sh "${KORVANE_BUILD_PACKAGES[@]}" clang

build_dir=${KORVANE_FUZZ_BUILD_DIR:-build/fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVANE_SANITIZE=ON -DKORVANE_FUZZ=ON -DKORVANE_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "${KORVANE_JOBS:-3}" --target korvane_fuzz

work="$build_dir/corpus"
mkdir -p "$work" "$build_dir/crashes"
seeds=()
for folder in ../shared/corpus/music ../shared/corpus/hostile; do
  [ -d "$folder" ] && seeds+=("$folder")
done
export ASAN_OPTIONS=${ASAN_OPTIONS:-hard_rss_limit_mb=2048:malloc_limit_mb=1024:detect_leaks=1}
"$build_dir/korvane_fuzz" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
  -artifact_prefix="$build_dir/crashes/" "$work" "${seeds[@]}"
