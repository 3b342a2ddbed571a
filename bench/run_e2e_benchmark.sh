#!/usr/bin/env bash
# Builds an optimised zxsrv (build-release/) and runs the end-to-end
# benchmark; its arguments go to bench/e2e_benchmark.py (--rows N,
# --network-rows N, --delay-ms D, --memory-rows N (0 skips the long run),
# --blocks 100,1000,10000, --skip-python, --skip-module; --help lists them).
# ZXSRV_BUILD_JOBS sets the build's parallel jobs (4 by default, so that a
# shared machine keeps some cores for others).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh >/dev/null
if [ ! -x /usr/bin/time ]; then  # the benchmark takes each client's peak memory from GNU time
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends time >/dev/null
fi
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZXSRV_BUILD_TESTS=OFF -DZXSRV_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-release -j "${ZXSRV_BUILD_JOBS:-4}" --target zxrun zxsrvd run_loop_benchmark >/dev/null
python3 bench/e2e_benchmark.py "$@"
