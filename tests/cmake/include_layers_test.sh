#!/usr/bin/env bash
# Checks that every source and header of the folders named in the layers
# table (cmake/layers.txt) includes only from the folders its folder's line
# allows. An include is taken as the compiler finds it: "name" first beside
# the including file, then below the source root and include/; <name> below
# the source root and include/ (any other <name> is a library's). A name
# found nowhere (a generated header) counts for the folder it starts with;
# a "name" that is neither found nor starts with a folder is a library's.
# Each crossing include is named with its file and line.
# Usage: include_layers_test.sh SOURCE_ROOT [LAYERS_FILE]
set -euo pipefail
root=$(realpath "$1")
layers=${2:-$root/cmake/layers.txt}
failed=0
fail() { echo "FAIL: $*"; failed=1; }

declare -A allowed
while read -r folder includes; do
  [[ -z "$folder" || "$folder" == \#* ]] && continue
  allowed[$folder]=" $includes "
  [ -d "$root/$folder" ] || fail "$layers names $folder, which is not a folder of $root"
done <"$layers"
[ "${#allowed[@]}" -gt 0 ] || fail "$layers names no folder"

# The path below the root that a path reaches, "." and ".." taken out; ".."
# when it leaves the tree.
below_root() {
  reached=$(realpath -m --relative-to="$root" "$1")
  [[ "$reached" == ..* ]] && reached=..
  return 0
}

# Sets reached to the path below the root that an include of name, in the
# form '"' or '<', reaches from a file of the directory (relative to the
# root); to "" for a library's header.
resolve() {
  local form=$1 name=$2 directory=$3 candidate
  local candidates=("$name" "include/$name")
  [ "$form" = '"' ] && candidates=("$directory/$name" "${candidates[@]}")
  for candidate in "${candidates[@]}"; do
    [ -e "$root/$candidate" ] || continue
    if [[ "/$candidate/" == */./* || "/$candidate/" == */../* ]]; then below_root "$root/$candidate"; else reached=$candidate; fi
    return 0
  done
  reached=""
  if [ "$form" = '"' ]; then
    if [[ "$name" == ./* || "$name" == ../* ]]; then below_root "$root/$directory/$name"; return 0; fi
    if [[ "$name" == */* && -d "$root/${name%%/*}" ]]; then reached=$name; fi
  fi
  return 0
}

include_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*(["<])([^">]+)[">]'
files=0 includes=0
for folder in $(printf '%s\n' "${!allowed[@]}" | sort); do
  while IFS= read -r -d '' file; do
    files=$((files + 1))
    relative=${file#"$root"/}
    directory=$(dirname "$relative")
    line=0
    while IFS= read -r text || [ -n "$text" ]; do
      line=$((line + 1))
      [[ "$text" =~ $include_pattern ]] || continue
      resolve "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "$directory"
      [ -n "$reached" ] || continue
      includes=$((includes + 1))
      if [ "$reached" = .. ]; then
        fail "$relative:$line: $text: reaches out of the source tree"
        continue
      fi
      target=${reached%%/*}
      if [[ "${allowed[$folder]}" != *" $target "* ]]; then
        fail "$relative:$line: $text: reaches $target/, but $folder/ may include only from:${allowed[$folder]% }"
      fi
    done <"$file"
  done < <(find "$root/$folder" -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' \
                -o -name '*.hpp' -o -name '*.in' \) -print0 | sort -z)
done

[ "$failed" = 0 ] && echo "includes keep the layers: $includes includes in $files files"
exit "$failed"
