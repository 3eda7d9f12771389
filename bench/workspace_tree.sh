#!/usr/bin/env bash
# The workspace tree (walk + sort + JSON answer) of Debian's linux-source-6.1 against GNU find with
# the same limits: depth (folders to depth 8, so entries to depth 9), the eight names left out, and
# the 5000-node budget (find | head -5000). Median of 5 runs each, warm page cache.
# Usage: bash bench/workspace_tree.sh [build folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="$(cd "$repo" && cd "${1:-build}" && pwd)"

. "$here/common.bash"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tree="$(bench_linux_tree "$work")"

ninja -C "$build" tessa_workspace >/dev/null
bench="$work/workspace_tree_bench"
c++ -std=c++20 -O2 -I"$repo/src" "$here/workspace_tree_bench.cpp" -o "$bench" \
  $(bench_link_args "$build")

left_out=(.git dist venv build .venv target __pycache__ node_modules)
prune=()
for d in "${left_out[@]}"; do prune+=(-name "$d" -o); done
unset 'prune[${#prune[@]}-1]'


find "$tree" >/dev/null  # warm the page cache
printf '%-52s %10s %s\n' "case" "ms" "nodes / ratio (ours : peer)"
printf '%-52s %10s %s\n' "bash -c : (process start, inside every peer figure)" "$(median_ms ":")" ""
for sub in . fs kernel; do
  dir="$tree/$sub"
  read -r ours nodes bytes <<<"$("$bench" "$dir")"
  fnd_cmd="find $(q "$dir") -maxdepth 9 -mindepth 0 \\( $(printf '%q ' "${prune[@]}") \\) -prune -o -print"
  fnd=$(median_ms "$fnd_cmd | head -5000")
  fnd_n=$(bash -c "$fnd_cmd | head -5000 | wc -l")
  printf '%-52s %10s %s\n' "workspace tree of $sub (ours, JSON $bytes bytes)" "$ours" "$nodes nodes"
  printf '%-52s %10s %s\n' "  find -maxdepth 9, names pruned | head -5000" "$fnd" "$fnd_n lines, $(ratio "$ours" "$fnd")"
done
