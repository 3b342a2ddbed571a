#!/usr/bin/env bash
# Installs what the build needs, builds zxsrv, and runs the bundled sample of
# people's names through the name_standardize service with zxrun; without
# --server, zxrun starts the reference services in its own process. Each
# step is said as it starts, and the build shows cmake's own progress (the
# first build takes a minute or so).
set -euo pipefail
cd "$(dirname "$0")/.."
step() { echo "run-sample: $*"; }
step "installing the packages the build needs (scripts/packages.txt)"
bash scripts/install-packages.sh >/dev/null
step "configuring the build in build-release/"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZXSRV_BUILD_TESTS=OFF -DZXSRV_BUILD_BENCHMARKS=OFF >/dev/null
step "building zxrun, the module and the connectors"
cmake --build build-release -j "$(nproc)" --target zxrun
output=${1:-people_standardized.csv}
step "running name_standardize over samples/people.csv"
build-release/tools/zxrun run --service name_standardize --input samples/people.csv --output "$output"
echo "The standardized names are in $output"
