#!/usr/bin/env bash
# The bash completions of scripts/completions/, sourced in bash: the
# commands and flags they offer for a few partial command lines, and, for
# every command, every flag the program's --help lists.
# Usage: completion_test.sh SOURCE_DIR ZXRUN ZXSRVD
set -euo pipefail
source_dir=$1 zxrun=$2 zxsrvd=$3
source "$(dirname "$0")/program_flags.sh"
source "$source_dir/scripts/completions/zxrun"
source "$source_dir/scripts/completions/zxsrvd"
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

# The completions offered for the words given, the last being the one
# completed, sorted, on one line.
offered() {
  local function=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$function"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

# expect FUNCTION "EXPECTED" WORD...
expect() {
  local function=$1 expected=$2
  shift 2
  local got
  got=$(offered "$function" "$@")
  [ "$got" = "$expected" ] || fail "'$*': offered '$got', expected '$expected'"
}

cd "$(mktemp -d)"
trap 'rm -rf "$PWD"' EXIT
touch people.csv plan.txt

expect _zxrun "run" zxrun r
expect _zxrun "list run services" zxrun ""
expect _zxrun "--help --version" zxrun --
expect _zxrun "--input --input-encoding" zxrun run --in
expect _zxrun "--quiet" zxrun list --q
expect _zxrun "--password-env --password-file" zxrun services --pass
expect _zxrun "" zxrun services --in
expect _zxrun "people.csv" zxrun run --input pe
expect _zxrun "utf-8" zxrun run --encoding u
expect _zxrun "" zxrun run --jobs ""
expect _zxrun "email_check" "$zxrun" run --service em
expect _zxsrvd "passwd" zxsrvd p
expect _zxsrvd "--max-connections --max-connections-per-peer" zxsrvd --max-con
expect _zxsrvd "--users" zxsrvd passwd ann --u
expect _zxsrvd "plan.txt" zxsrvd --users pl
expect _zxsrvd "json" zxsrvd --access-log-format j
expect _zxsrvd "plan.txt" zxsrvd --config pl

# Every flag of --help is offered after "--".
for command in "" run list services; do
  offered_flags=" $(offered _zxrun zxrun $command --) "
  while IFS= read -r flag; do
    [[ $offered_flags == *" $flag "* ]] || fail "zxrun ${command:+$command }-- does not offer $flag"
  done < <(program_flags "$zxrun" $command)
done
offered_flags=" $(offered _zxsrvd zxsrvd --) "
while IFS= read -r flag; do
  [[ $offered_flags == *" $flag "* ]] || fail "zxsrvd -- does not offer $flag"
done < <(program_flags "$zxsrvd")

[ "$status" = 0 ] && echo "the completions offer what they should"
exit "$status"
