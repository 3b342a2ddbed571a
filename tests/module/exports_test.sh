#!/usr/bin/env bash
# Checks the built module's dynamic symbols:
#  - the defined exports are exactly the names of the export list,
#  - the public header compiles as C and declares every one of them,
#  - every undefined symbol comes from the C or C++ runtime (the module
#    reaches the host only through the GCB), and so does every needed library.
# Usage: exports_test.sh MODULE EXPORT_LIST HEADER SOURCE_ROOT C_COMPILER [sanitized]
set -euo pipefail
module=$1 list=$2 header=$3 root=$4 cc=$5 sanitized=${6:-}
failed=0
fail() { echo "FAIL: $*"; failed=1; }

expected=$(grep -E '^[A-Za-z_]' "$list" | sort)
defined=$(nm -D --defined-only "$module" | awk '{print $3}' | sed 's/@.*//' | sort)
if [ "$expected" != "$defined" ]; then
  fail "defined exports differ from the export list (< list, > module):"
  diff <(echo "$expected") <(echo "$defined") || true
fi

compile=("$cc" -x c -std=c11 -Wall -Wextra -Wpedantic -Werror -I"$root" -I"$root/include" "$header")
"${compile[@]}" -fsyntax-only || fail "$(basename "$header") does not compile as C"
declarations=$("${compile[@]}" -E -P)
for name in $expected; do
  grep -qw -- "$name" <<<"$declarations" || fail "$name is exported but not declared in $(basename "$header")"
done

# A sanitized build takes the C library's routines from the sanitizer
# runtime, which defines them without a version.
runtime_symbols=""
if [ -n "$sanitized" ]; then
  for library in $(ldd "$module" | awk '/libasan|libubsan/ {print $3}'); do
    runtime_symbols+=$(nm -D --defined-only "$library" | awk '{print $3}')$'\n'
  done
fi

while read -r kind symbol; do
  if [ -n "$runtime_symbols" ] && grep -qxF -- "$symbol" <<<"$runtime_symbols"; then continue; fi
  case "$symbol" in
    *@GLIBC_*|*@GLIBCXX_*|*@CXXABI_*|*@GCC_*) continue ;;
    _ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable|__gmon_start__) [ "$kind" = w ] && continue ;;
    __asan_*|__ubsan_*|__sanitizer_*|__lsan_*) [ -n "$sanitized" ] && continue ;;
  esac
  fail "undefined symbol outside the C/C++ runtime: $kind $symbol"
done < <(nm -D --undefined-only "$module" | awk '{print $1, $2}')

runtime='^(libc\.so|libstdc\+\+\.so|libm\.so|libgcc_s\.so|ld-linux)'
[ -n "$sanitized" ] && runtime='^(libc\.so|libstdc\+\+\.so|libm\.so|libgcc_s\.so|ld-linux|libasan\.so|libubsan\.so)'
while read -r library; do
  [[ "$library" =~ $runtime ]] || fail "needed library outside the C/C++ runtime: $library"
done < <(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

[ "$failed" = 0 ] && echo "exports and imports as expected: $(echo "$expected" | wc -l) names"
exit "$failed"
