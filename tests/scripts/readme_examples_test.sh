#!/usr/bin/env bash
# The README's shell examples marked "# test: run" (a fenced sh block whose
# first line is that comment) run as written, in the README's order, in one
# bash with errors fatal: in a scratch directory laid out as a fresh clone
# beside its build (build/ is this build, samples/ the source's samples),
# with HOME in the scratch directory and no zxrun or zxsrvd on the PATH
# before the README's own install step puts them there.
# Usage: readme_examples_test.sh SOURCE_DIR BUILD_DIR CMAKE
set -euo pipefail
source_dir=$1 build_dir=$2 cmake=$3

scratch=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/zxsrv-readme.XXXXXX")")
# cmake --install writes the list of the files it installed into the build
# directory: a list there before is put back at the end.
manifest=$build_dir/install_manifest.txt
[ -e "$manifest" ] && cp -p "$manifest" "$scratch/earlier_manifest.txt"
finish() {
  if [ -e "$scratch/earlier_manifest.txt" ]; then cp -p "$scratch/earlier_manifest.txt" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$scratch"
}
trap finish EXIT

# The marked blocks, each without its fences.
awk '/^```sh$/ { inside = 1; first = 1; next }
     /^```$/ { inside = 0; marked = 0; next }
     inside && first { first = 0; marked = ($0 == "# test: run"); if (marked) print "# --- a block of README.md"; next }
     inside && marked { print }' "$source_dir/README.md" >"$scratch/examples.sh"
grep -q . "$scratch/examples.sh" || { echo "FAIL: README.md has no block marked '# test: run'"; exit 1; }
grep -q 'cmake --install' "$scratch/examples.sh" || { echo "FAIL: no marked block installs the build"; exit 1; }

clone=$scratch/clone
mkdir -p "$clone" "$scratch/home"
ln -s "$build_dir" "$clone/build"
ln -s "$source_dir/samples" "$clone/samples"
# The PATH without any directory that holds zxrun or zxsrvd, and with cmake.
path=$(dirname "$cmake")
IFS=: read -r -a directories <<<"$PATH"
for directory in "${directories[@]}"; do
  [ -e "$directory/zxrun" ] || [ -e "$directory/zxsrvd" ] || path+=":$directory"
done

status=0
(cd "$clone" && env HOME="$scratch/home" PATH="$path" bash -euo pipefail "$scratch/examples.sh") \
  >"$scratch/out.log" 2>&1 || status=$?
if [ "$status" != 0 ]; then
  echo "FAIL: the README's marked examples ended with status $status:"
  cat -n "$scratch/examples.sh"
  cat "$scratch/out.log"
  exit 1
fi
# What the examples promise: outputs written, the version and the
# services printed.
for file in checked.csv scored.csv users.txt server.pem server.key; do
  [ -s "$clone/$file" ] || { echo "FAIL: the examples did not write $file"; cat "$scratch/out.log"; exit 1; }
done
grep -qx 'zxrun [0-9.]*' "$scratch/out.log" || { echo "FAIL: no version was printed"; cat "$scratch/out.log"; exit 1; }
grep -qx 'email_check' "$scratch/out.log" || { echo "FAIL: no service was listed"; cat "$scratch/out.log"; exit 1; }
echo "the README's marked examples ran as written"
