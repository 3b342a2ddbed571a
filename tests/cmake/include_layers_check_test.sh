#!/usr/bin/env bash
# Checks that include_layers_test.sh finds a crossing include in each way one
# can be written, and lets the allowed ones pass: each case plants one file
# in a small tree of its own and expects the check to pass, or to fail
# naming the planted file and line.
# Usage: include_layers_check_test.sh INCLUDE_LAYERS_TEST
set -euo pipefail
check=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zxsrv-layers.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failed=0

# name | planted file | its second line | expected: pass, or the file:line named
cases=(
  "rooted include of an allowed folder|server/planted.cpp|#include \"protocol/messages.h\"|pass"
  "rooted include across the layers|server/planted.cpp|#include \"host/host.h\"|server/planted.cpp:2"
  "a header's include across the layers|server/planted.h|#include \"host/host.h\"|server/planted.h:2"
  "a file of a folder's subfolder|server/services/planted.cpp|#include \"host/host.h\"|server/services/planted.cpp:2"
  "beside the including file|server/services/planted.cpp|#include \"service.h\"|pass"
  "relative path into another folder|server/planted.cpp|#include \"../host/host.h\"|server/planted.cpp:2"
  "relative path to a missing file of another folder|server/planted.cpp|#include \"../host/missing.h\"|server/planted.cpp:2"
  "relative path out of the tree|server/planted.cpp|#include \"../../outside.h\"|server/planted.cpp:2"
  "angle brackets across the layers|server/planted.cpp|#include <host/host.h>|server/planted.cpp:2"
  "spaces around the hash|server/planted.cpp|  #  include \"host/host.h\"|server/planted.cpp:2"
  "a library's header|server/planted.cpp|#include \"httplib.h\"|pass"
  "a system header|host/planted.cpp|#include <string>|pass"
  "the public header where allowed|module/planted.cpp|#include \"zxsrv.h\"|pass"
  "the public header where not allowed|protocol/planted.cpp|#include \"zxsrv.h\"|protocol/planted.cpp:2"
  "a generated header of an allowed folder|module/planted.cpp|#include \"module/build_stamp.h\"|pass"
  "a generated header of another folder|protocol/planted.cpp|#include \"module/build_stamp.h\"|protocol/planted.cpp:2"
  "a folder the table does not name|host/planted.cpp|#include \"tools/tool.h\"|host/planted.cpp:2"
)

make_tree() {
  local tree=$1
  mkdir -p "$tree"/{cmake,include,module,protocol,server/services,host,tools}
  printf '%s\n' '# folder  may include' 'module    module include' 'protocol  protocol' \
    'server    server protocol' 'host      host' >"$tree/cmake/layers.txt"
  touch "$tree/include/zxsrv.h" "$tree/protocol/messages.h" "$tree/server/services/service.h" \
    "$tree/host/host.h" "$tree/tools/tool.h" "$tree/../outside.h"
  printf '#include "protocol/messages.h"\n' >"$tree/server/front.cpp"
}

index=0
for row in "${cases[@]}"; do
  IFS='|' read -r name planted text expected <<<"$row"
  index=$((index + 1))
  tree=$scratch/case$index/tree
  make_tree "$tree"
  printf '// planted\n%s\n' "$text" >"$tree/$planted"
  status=0
  output=$(bash "$check" "$tree" 2>&1) || status=$?
  if [ "$expected" = pass ]; then
    [ "$status" = 0 ] || { echo "FAIL: $name: the check failed: $output"; failed=1; }
  elif [ "$status" = 0 ]; then
    echo "FAIL: $name: the check passed: $output"
    failed=1
  elif ! grep -q "^FAIL: $expected: " <<<"$output"; then
    echo "FAIL: $name: the check does not name $expected: $output"
    failed=1
  fi
done

[ "$failed" = 0 ] && echo "the layers check judged all ${#cases[@]} planted includes as expected"
exit "$failed"
