#!/usr/bin/env bash
# Builds an optimised zxsrv (build-release/) and runs the end-to-end
# benchmark; its arguments go to bench/e2e_benchmark.py (--rows N,
# --blocks 100,1000,10000, --skip-python).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh >/dev/null
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZXSRV_BUILD_TESTS=OFF -DZXSRV_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-release -j "$(nproc)" --target zxrun zxsrvd run_loop_benchmark >/dev/null
python3 bench/e2e_benchmark.py "$@"
