#!/usr/bin/env bash
# The man pages docs/man/zxrun.1 and docs/man/zxsrvd.1: groff reads them
# without a warning (-ww), man renders them, each names every flag its
# program's --help lists (for every command), and each carries its
# program's version.
# Usage: man_pages_test.sh SOURCE_DIR ZXRUN ZXSRVD
set -euo pipefail
source_dir=$1 zxrun=$2 zxsrvd=$3
source "$(dirname "$0")/program_flags.sh"
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

# check_page PAGE PROGRAM [COMMAND...]
check_page() {
  local page=$1 program=$2
  shift 2
  local warnings
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "groff cannot read $page"
  [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
  local rendered
  rendered=$(MANWIDTH=100 man -l "$page" 2>&1 >/dev/null) || fail "man cannot render $page"
  [ -z "$rendered" ] || fail "man warns about $page: $rendered"

  local version
  version=$("$program" --version)
  grep -q "^\.TH .*\"zxsrv ${version##* }\"" "$page" || fail "$page does not carry the version of $version"

  local command flag read_any=""
  for command in "" "$@"; do
    while IFS= read -r flag; do
      read_any=yes
      # In roff a flag's hyphens are written \-.
      grep -qF -- "${flag//-/\\-}" "$page" || fail "$page does not name $flag${command:+ (of $command)}"
    done < <(program_flags "$program" $command)
  done
  [ -n "$read_any" ] || fail "no flag of $program was read from its --help"
}

check_page "$source_dir/docs/man/zxrun.1" "$zxrun" run list services
check_page "$source_dir/docs/man/zxsrvd.1" "$zxsrvd" passwd
[ "$status" = 0 ] && echo "the man pages name every flag and render without a warning"
exit "$status"
