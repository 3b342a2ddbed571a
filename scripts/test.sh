#!/usr/bin/env bash
# Installs what the build needs, then builds and runs the whole test suite
# twice: the Release configuration a user builds (build/) and one with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/), both
# with warnings as errors (the benchmarks are built in the first only). Any failure fails the run.
# Starting a test process costs a fifth of a second (a sanitized one about a
# second), so both runs start the main test program as 16 processes, each
# running its share, rather than one process per test; a failing test is
# named in its share's output.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh
jobs=$(nproc)
run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}
run_suite build -DCMAKE_BUILD_TYPE=Release -DZXSRV_BUILD_TESTS=ON -DZXSRV_WERROR=ON -DZXSRV_TEST_SHARDS=16
# The sanitized build keeps line tables only (-g1): enough for the reports' file and line, and
# quicker to compile than full debug information.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DZXSRV_SANITIZE=ON -DZXSRV_BUILD_TESTS=ON -DZXSRV_WERROR=ON \
  -DZXSRV_BUILD_BENCHMARKS=OFF \
  -DZXSRV_TEST_SHARDS=16
