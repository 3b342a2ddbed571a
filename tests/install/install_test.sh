#!/usr/bin/env bash
# Installs the build twice into scratch directories, as a packager and as a
# user would: with --prefix /opt/zxsrv-test under DESTDIR, then with a
# scratch --prefix directly. For each install it checks that
#  - every installed file lies below the prefix (the DESTDIR install is made
#    and checked first, so that a destination outside the prefix can never
#    reach the machine's own directories),
#  - no installed CMake file names the build, the sources or the prefix, and
#    no installed program or library has a run path into them,
#  - a C and C++ program built against the install with find_package(zxsrv)
#    and zxsrv::zxsrv compiles, links and runs the installed module,
#  - the installed zxrun, run with a clean environment, lists a service's
#    fields with the installed module and connector.
# Everything is made below one scratch directory, removed at the end.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR VERSION BINDIR LIBDIR INCLUDEDIR
#                        CMAKE C_COMPILER CXX_COMPILER GENERATOR MAKE_PROGRAM [sanitized]
set -euo pipefail
build=$(realpath "$1") source=$(realpath "$2") version=$3 bindir=$4 libdir=$5 includedir=$6
cmake=$7 cc=$8 cxx=$9 generator=${10} make_program=${11} sanitized=${12:-}
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for directory in "$bindir" "$libdir" "$includedir"; do
  if [[ "$directory" == /* ]]; then
    echo "the install directory $directory is absolute: the install cannot be put below another prefix"
    exit 1
  fi
done

scratch=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/zxsrv-install.XXXXXX")")
# cmake --install writes the list of files installed into the build
# directory: a list an earlier install left there is put back at the end.
manifest=$build/install_manifest.txt
[ -e "$manifest" ] && cp -p "$manifest" "$scratch/earlier_manifest.txt"
restore_manifest() {
  if [ -e "$scratch/earlier_manifest.txt" ]; then cp -p "$scratch/earlier_manifest.txt" "$manifest"; else rm -f "$manifest"; fi
}
trap 'restore_manifest; rm -rf "$scratch"' EXIT
# A program below the build directory would take this build's files first.
case "$scratch/" in
  "$build"/*) echo "the scratch directory $scratch lies in the build tree; set TMPDIR elsewhere"; exit 1 ;;
esac

# Installs with the arguments given (after DESTDIR, empty for none) and
# keeps the list of files installed; the log is shown when the install
# fails.
install_build() {
  local destdir=$1 log=$scratch/install.log
  shift
  if ! DESTDIR=$destdir "$cmake" --install "$build" "$@" >"$log" 2>&1; then
    cat "$log"
    fail "cmake --install $* failed"
    return 1
  fi
  cp "$manifest" "$scratch/installed.txt"
}

# Fails for every file the last install lists (without DESTDIR) that is
# not below the prefix, and every file below root that is not below tree.
check_all_below() {
  local prefix=$1 root=$2 tree=$3 file
  while IFS= read -r file; do
    [[ "$file" == "$prefix"/* ]] || fail "installed outside the prefix: $file"
  done <"$scratch/installed.txt"
  [ -s "$scratch/installed.txt" ] || fail "the install lists no file"
  while IFS= read -r -d '' file; do
    [[ "$file" == "$tree"/* ]] || fail "installed outside the prefix: $file"
  done < <(find "$root" -mindepth 1 \( -type f -o -type l \) -print0)
}

# Checks the install in tree, made for the prefix named (which must not
# appear in it either).
check_install() {
  local tree=$1 prefix=$2 file
  for file in "$bindir/zxrun" "$bindir/zxsrvd" "$libdir/libzxsrv.so" "$libdir/zxsrv/libjwcnx.so" \
              "$libdir/zxsrv/libjwcnxssl.so" "$libdir/zxsrv/libjwcnxwln.so" "$libdir/zxsrv/libzxcatalog.so" \
              "$includedir/zxsrv/zxsrv.h" \
              "$libdir/cmake/zxsrv/zxsrvConfig.cmake" "$libdir/cmake/zxsrv/zxsrvConfigVersion.cmake" \
              "$libdir/cmake/zxsrv/zxsrvTargets.cmake" share/man/man1/zxrun.1 share/man/man1/zxsrvd.1 \
              share/bash-completion/completions/zxrun share/bash-completion/completions/zxsrvd; do
    [ -e "$tree/$file" ] || fail "$prefix: $file is not installed"
  done

  local named
  for named in "$build" "$source" "$prefix" "$tree"; do
    while IFS= read -r file; do
      fail "$prefix: ${file#"$tree"/} names $named"
    done < <(grep -rlsF -- "$named" "$tree/$libdir/cmake" || true)
  done
  while IFS= read -r -d '' file; do
    local paths
    paths=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
    for named in "$build" "$source"; do
      [[ "$paths" == *"$named"* ]] && fail "$prefix: ${file#"$tree"/} has the run path $paths"
    done
  done < <(find "$tree/$bindir" "$tree/$libdir" -type f \( -perm -u+x -o -name '*.so' \) -print0)

  check_consumer "$tree" "$prefix"
  check_zxrun "$tree" "$prefix"
}

# Where the run whose loader logged into loads (LD_DEBUG=libs) took the
# library named from.
loaded_from() {
  local loads=$1 name=$2
  { sed -n "s|.*calling init: \\(/.*/$name\\)\$|\\1|p" "$loads".* 2>/dev/null || true; } | sort -u
}

check_consumer() {
  local tree=$1 prefix=$2 consumer=$scratch/consumer
  local flags=()
  if [ -n "$sanitized" ]; then
    flags=(-DCMAKE_C_FLAGS=-fsanitize=address,undefined -DCMAKE_CXX_FLAGS=-fsanitize=address,undefined)
  fi
  rm -rf "$consumer"
  if ! "$cmake" -S "$source/tests/install/consumer" -B "$consumer" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
       -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$tree" -DZXSRV_VERSION="$version" \
       -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF "${flags[@]}" \
       >"$scratch/consumer.log" 2>&1 ||
     ! "$cmake" --build "$consumer" >>"$scratch/consumer.log" 2>&1; then
    cat "$scratch/consumer.log"
    fail "$prefix: the consumer does not build against the install"
    return
  fi
  local found
  found=$(sed -n 's/^zxsrv_DIR:[A-Z]*=//p' "$consumer/CMakeCache.txt")
  [ "$(realpath "$found")" = "$tree/$libdir/cmake/zxsrv" ] || fail "$prefix: the consumer found the package in $found"

  local output status=0
  output=$(env -i LD_DEBUG=libs LD_DEBUG_OUTPUT="$scratch/consumer-loads" "$consumer/consumer" 2>&1) || status=$?
  [ "$status" = 0 ] || fail "$prefix: the consumer ended with status $status: $output"
  [ "$output" = "supported major version 9, length of zxsrv 5" ] || fail "$prefix: the consumer printed: $output"
  found=$(loaded_from "$scratch/consumer-loads" libzxsrv.so)
  [ "$found" = "$tree/$libdir/libzxsrv.so" ] || fail "$prefix: the consumer ran the module from: $found"
  rm -f "$scratch"/consumer-loads.*
}

check_zxrun() {
  local tree=$1 prefix=$2 output status=0
  output=$(cd "$scratch" && env -i LD_DEBUG=libs LD_DEBUG_OUTPUT="$scratch/zxrun-loads" \
             "$tree/$bindir/zxrun" list --service date_parse 2>&1) || status=$?
  [ "$status" = 0 ] || fail "$prefix: zxrun list ended with status $status: $output"
  local field='^ *[0-9]+ +[A-Z_]+ +[CN] +[0-9]+ +'
  grep -qE "$field"'INPUT$' <<<"$output" || fail "$prefix: zxrun listed no input field: $output"
  grep -qE "$field"'OUTPUT$' <<<"$output" || fail "$prefix: zxrun listed no output field: $output"
  grep -qE '^zxrun: listed [0-9]+ fields$' <<<"$output" || fail "$prefix: zxrun did not say what it listed: $output"

  local found
  found=$(loaded_from "$scratch/zxrun-loads" libzxsrv.so)
  [ "$found" = "$tree/$libdir/libzxsrv.so" ] || fail "$prefix: zxrun loaded the module from: $found"
  found=$(loaded_from "$scratch/zxrun-loads" libjwcnx.so)
  [ "$found" = "$tree/$libdir/zxsrv/libjwcnx.so" ] || fail "$prefix: zxrun loaded the connector from: $found"
  rm -f "$scratch"/zxrun-loads.*

  # The services command's client, a library of its own beside the connectors.
  status=0
  output=$(cd "$scratch" && env -i LD_DEBUG=libs LD_DEBUG_OUTPUT="$scratch/zxrun-loads" \
             "$tree/$bindir/zxrun" services 2>&1) || status=$?
  [ "$status" = 0 ] || fail "$prefix: zxrun services ended with status $status: $output"
  grep -qx 'date_parse' <<<"$output" || fail "$prefix: zxrun services did not list date_parse: $output"
  found=$(loaded_from "$scratch/zxrun-loads" libzxcatalog.so)
  [ "$found" = "$tree/$libdir/zxsrv/libzxcatalog.so" ] || fail "$prefix: zxrun loaded the catalog client from: $found"
  rm -f "$scratch"/zxrun-loads.*
}

# As a packager: the prefix of the target machine, below DESTDIR.
staged=$scratch/staged
packaged_prefix=/opt/zxsrv-test
if install_build "$staged" --prefix "$packaged_prefix"; then
  check_all_below "$packaged_prefix" "$staged" "$staged$packaged_prefix"
  [ "$failed" = 0 ] && check_install "$staged$packaged_prefix" "$packaged_prefix"
fi

# As a user: a prefix given when installing, not when configuring. Only
# once the staged install kept to its prefix.
if [ "$failed" = 0 ]; then
  prefix=$scratch/prefix
  if install_build "" --prefix "$prefix"; then
    check_all_below "$prefix" "$prefix" "$prefix"
    check_install "$prefix" "$prefix"
  fi
fi

[ "$failed" = 0 ] && echo "installs below $packaged_prefix (DESTDIR) and a scratch prefix are complete and work"
exit "$failed"
