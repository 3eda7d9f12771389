#!/usr/bin/env bash
# Checks the include directions of src/: a file includes (#include "folder/file.h") only from its own
# folder and from the folders below it. The floors come from the one table in the README's layout
# section (between the "floors" markers); a folder may use every folder its row stands on, and what
# those stand on in turn.
#   scripts/check-includes.sh [ROOT]    (ROOT: the repository, by default this script's)
# Prints each wrong include as file:line and exits 1 when there is one.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"

declare -A stands_on=()
while IFS='|' read -r _ folder on _; do
  folder="${folder//\`/}"
  folder="${folder// /}"
  on="${on//\`/}"
  on="${on//,/ }"
  on="${on//—/}"
  stands_on["$folder"]="$(echo $on)"
done < <(sed -n '/<!-- floors: begin -->/,/<!-- floors: end -->/p' "$root/README.md" | grep '^| `')
if ((${#stands_on[@]} == 0)); then
  echo "check-includes: no floors table in $root/README.md" >&2
  exit 2
fi

# Every folder reachable downwards from $1 (itself included).
declare -A allowed=()
for folder in "${!stands_on[@]}"; do
  seen=" $folder "
  todo="${stands_on[$folder]}"
  while [ -n "${todo// /}" ]; do
    read -r next todo <<<"$todo" || true
    case "$seen" in *" $next "*) continue ;; esac
    if [ -z "${stands_on[$next]+x}" ]; then
      echo "check-includes: the row of $folder names $next, which has no row" >&2
      exit 2
    fi
    seen+="$next "
    todo+=" ${stands_on[$next]}"
  done
  allowed["$folder"]="$seen"
done

status=0
while IFS= read -r file; do
  rel="${file#"$root/src/"}"
  folder="$(dirname "$rel")"
  [ "$folder" = "." ] && folder="$rel"
  if [ -z "${allowed[$folder]+x}" ]; then
    echo "src/$rel: the folder $folder has no row in the README's floors table"
    status=1
    continue
  fi
  while IFS=: read -r line target; do
    [[ "$target" == */* ]] || continue
    dir="$(dirname "$target")"
    [ -d "$root/src/$dir" ] || continue
    case "${allowed[$folder]}" in
      *" $dir "*) ;;
      *)
        echo "src/$rel:$line: $folder may not include \"$target\""
        status=1
        ;;
    esac
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/')
done < <(find "$root/src" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.hpp' -o -name '*.inc' \) | sort)
exit "$status"
