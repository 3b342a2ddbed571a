#!/usr/bin/env bash
# One end-to-end zxrun run per connector kind under valgrind's memcheck,
# with the reference services in process: any memory error, or a block
# definitely or indirectly lost, fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
zxrun=$build/tools/zxrun
[ -x "$zxrun" ] || { echo "no $zxrun: build first"; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
check() {
  local name=$1
  shift
  echo "== memcheck: $name"
  valgrind --quiet --leak-check=full --errors-for-leak-kinds=definite,indirect --error-exitcode=99 \
    "$zxrun" "$@" 2>&1 | tail -n 30
  local status=${PIPESTATUS[0]}
  [ "$status" = 0 ] || { echo "FAIL: $name ended with $status under memcheck"; exit 1; }
}
check "HTTP run" run --service name_standardize --input samples/people.csv --output "$out/names.csv" --block-size 100
check "wireline run" run --service amount_score --input samples/amounts.csv --output "$out/amounts.csv" \
  --option ZXOPTIONS="(zxsrvprotocol=wireline)" --block-size 64
check "listing" list --service date_parse --output "$out/listing.csv"
echo "memcheck found nothing"
