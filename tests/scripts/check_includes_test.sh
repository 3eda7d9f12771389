#!/usr/bin/env bash
# The include check against a small tree under the repository's floors table: upward includes are
# reported, downward and same-folder ones pass.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
cp "$repo/README.md" "$tree/"
mkdir -p "$tree/src/workspace" "$tree/src/app" "$tree/src/gtk" "$tree/src/core"
printf '#include "core/a.h"\n#include "workspace/b.h"\n#include <vector>\n' >"$tree/src/workspace/ok.cpp"
printf '#include "platform/shell.h"\n#include "app/c.h"\n' >"$tree/src/gtk/ok.cpp"
printf '#include "util/json.h"\n' >"$tree/src/core/ok.h"

if ! out="$(bash "$repo/scripts/check-includes.sh" "$tree")"; then
  echo "a clean tree was refused:"; echo "$out"; exit 1
fi

printf '#include "app/c.h"\n' >"$tree/src/workspace/up.cpp"
printf '#include "core/a.h"\n#include "gtk/d.h"\n' >"$tree/src/app/up.h"
if out="$(bash "$repo/scripts/check-includes.sh" "$tree")"; then
  echo "upward includes passed"; exit 1
fi
expected='src/app/up.h:2: app may not include "gtk/d.h"
src/workspace/up.cpp:1: workspace may not include "app/c.h"'
if [ "$out" != "$expected" ]; then
  echo "unexpected report:"; echo "$out"; exit 1
fi
echo ok
