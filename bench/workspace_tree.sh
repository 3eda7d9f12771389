#!/usr/bin/env bash
# The workspace tree (walk + sort + JSON answer) of Debian's linux-source-6.1 against GNU find with
# the same limits: depth (folders to depth 8, so entries to depth 9), the eight names left out, and
# the 5000-node budget (find | head -5000). Interleaved rounds (BENCH_ROUNDS, default 5), warm page cache.
# Usage: bash bench/workspace_tree.sh [build folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="$(cd "$repo" && cd "${1:-build}" && pwd)"

. "$here/common.bash"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tree="$(bench_linux_tree "$work")"

[ -f "$build/build.ninja" ] && ninja -C "$build" tessa_workspace >/dev/null
bench="$work/workspace_tree_bench"
c++ -std=c++20 -O2 -I"$repo/src" "$here/workspace_tree_bench.cpp" -o "$bench" \
  $(bench_link_args "$build")

left_out=(.git dist venv build .venv target __pycache__ node_modules)
prune=()
for d in "${left_out[@]}"; do prune+=(-name "$d" -o); done
unset 'prune[${#prune[@]}-1]'


find "$tree" >/dev/null  # warm the page cache
echo "figures in ms; ratio = ours : peer (below 1: ours faster); bash -c : (a process start, inside every"
echo "peer figure) takes $(wall_ms :) ms"
for sub in . fs kernel; do
  dir="$tree/$sub"
  read -r _ nodes bytes <<<"$("$bench" "$dir" 1)"
  fnd_cmd="find $(q "$dir") -maxdepth 9 -mindepth 0 \\( $(printf '%q ' "${prune[@]}") \\) -prune -o -print"
  fnd_n=$(bash -c "$fnd_cmd | head -5000 | wc -l")
  bench_rounds "workspace tree of $sub ($nodes nodes, JSON $bytes bytes): find -maxdepth 9, pruned | head -5000 ($fnd_n lines)" \
    ms "$(q "$bench") $(q "$dir") 1 | cut -d' ' -f1" "wall_ms $(q "$fnd_cmd | head -5000")"
done
