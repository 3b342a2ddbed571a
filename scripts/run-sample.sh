#!/usr/bin/env bash
# Installs what the build needs, builds zxsrv, and runs the bundled sample of
# people's names through the name_standardize service with zxrun; without
# --server, zxrun starts the reference services in its own process.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh >/dev/null
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZXSRV_BUILD_TESTS=OFF -DZXSRV_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-release -j "$(nproc)" --target zxrun >/dev/null
output=${1:-people_standardized.csv}
build-release/tools/zxrun run --service name_standardize --input samples/people.csv --output "$output"
echo "The standardized names are in $output"
