#!/usr/bin/env bash
# Checks that the library's folders include only their own layer and the layers below it:
#   base <- profile <- color <- transform <- translate <- storage <- engine <- slots
# The public headers (include/novra/) declare what engine/ and slots/ export, so those two folders
# alone may include them. Prints every include against that order and fails when there is one.
# Usage: tools/check_layers.sh [folder ...]   (default: every library folder)
set -euo pipefail
cd "$(dirname "$0")/.."
layers=(base profile color transform translate storage engine slots)
rank_of() {
  local i
  for i in "${!layers[@]}"; do
    if [[ ${layers[$i]} == "$1" ]]; then echo "$i"; return; fi
  done
  echo -1
}
folders=("$@")
[[ ${#folders[@]} -eq 0 ]] && folders=("${layers[@]}")
violations=0
for folder in "${folders[@]}"; do
  own=$(rank_of "$folder")
  if [[ $own -lt 0 ]]; then echo "unknown folder: $folder" >&2; exit 2; fi
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^/"]+)\/.*/\1/' <<<"$text")
    if [[ $target == novra && ( $folder == engine || $folder == slots ) ]]; then continue; fi
    rank=$(rank_of "$target")
    if [[ $rank -lt 0 || $rank -gt $own ]]; then
      echo "$file:$line: $folder includes $target/, which is not below it"
      violations=$((violations + 1))
    fi
  done < <(grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^/"]+/' \
             "$folder"/*.h "$folder"/*.cpp 2>/dev/null || true)
done
if [[ $violations -gt 0 ]]; then
  echo "$violations include(s) against the layer order" >&2
  exit 1
fi
