#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer, replays every kept
# finding (fuzz/regressions/TARGET), then fuzzes each target for a bounded
# time (FUZZ_SECONDS, default 60) from its seed corpus (fuzz/corpus/TARGET).
# Any crash, sanitizer report or leak fails the run; new findings are left in
# build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DZXSRV_FUZZ=ON -DZXSRV_BUILD_TESTS=OFF -DZXSRV_BUILD_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZXSRV_WERROR=ON >/dev/null
targets=$(xargs < fuzz/targets.txt)
cmake --build "$build" -j "$(nproc)" --target $targets
mkdir -p "$build/findings"
for target in $targets; do
  name=${target%_fuzzer}
  if [ -d "fuzz/regressions/$name" ]; then
    echo "== $target: replaying kept findings"
    "$build/fuzz/$target" fuzz/regressions/"$name"/*
  fi
  work=$(mktemp -d)
  cp -r "fuzz/corpus/$name/." "$work/"
  echo "== $target: fuzzing for ${seconds}s"
  "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/findings/$name-" \
    "$work" 2>&1 | tail -n 12
  status=${PIPESTATUS[0]}
  rm -rf "$work"
  [ "$status" = 0 ] || { echo "FAIL: $target found a fault (see $build/findings)"; exit 1; }
done
echo "fuzzing found nothing"
