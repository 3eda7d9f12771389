#!/usr/bin/env bash
# The agent's grep and glob on Debian's linux-source-6.1 tree (and on two trees of many small folders:
# every folder of it with a half and a quarter of its files) against GNU grep, ripgrep and find,
# in interleaved rounds on a warm page cache (BENCH_ROUNDS, default 5).
# Usage: bash bench/search.sh [build folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="$(cd "$repo" && cd "${1:-build}" && pwd)"

. "$here/common.bash"
bench_install ripgrep
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tree="$(bench_linux_tree "$work")"

[ -f "$build/build.ninja" ] && ninja -C "$build" tessa_tools >/dev/null
bench="$work/search_bench"
c++ -std=c++20 -O2 -I"$repo/src" "$here/search_bench.cpp" -o "$bench" \
  $(bench_link_args "$build")

skipped=(.m2 .git dist venv .npm Pods build .venv .next .nuxt target .cache .cargo .local vendor AppData .rustup
  .gradle .output coverage .terraform __pycache__ .pnpm-store .svelte-kit node_modules .tessarivolta)
grep_excl=(); rg_excl=(); find_prune=()
for d in "${skipped[@]}"; do
  grep_excl+=("--exclude-dir=$d"); rg_excl+=(-g "!$d/")
  find_prune+=(-name "$d" -o)
done
unset 'find_prune[${#find_prune[@]}-1]'


# Two trees of many small folders: every folder of the tree, with every second (every fourth) file
# of the walk, hard-linked.
python3 - "$tree" "$work" <<'PY'
import os, sys
tree, work = sys.argv[1], sys.argv[2]
for part in (2, 4):
    n = 0
    for folder, dirs, files in os.walk(tree):
        out = os.path.join(work, f"part{part}", os.path.relpath(folder, tree))
        os.makedirs(out, exist_ok=True)
        for f in files:
            if n % part == 0:
                os.link(os.path.join(folder, f), os.path.join(out, f), follow_symlinks=False)
            n += 1
PY
half="$work/part2" quarter="$work/part4"

cd "$tree"
find "$work" >/dev/null  # warm the page cache
LC_ALL=C grep -rFi "${grep_excl[@]}" warmup "$work" >/dev/null || true

rare="ZZ_no_such_symbol_Qx"
gnu_cmd() { echo "cd $(q "$1") && LC_ALL=$2 grep -rFi $(printf '%q ' "${grep_excl[@]}") $(q "$3") ."; }
rg_cmd() { echo "cd $(q "$1") && rg $2 -F -i --no-ignore --hidden $(printf '%q ' "${rg_excl[@]}") $(q "$3") ."; }
ours_ms() { "$bench" "$@" 1 | cut -d' ' -f1; }
echo
echo "linux-source-6.1: $(find "$tree" -type f | wc -l) files, $(find "$tree" -type d | wc -l) folders; half: \
$(find "$half" -type f | wc -l) files; quarter: $(find "$quarter" -type f | wc -l) files; $(nproc) CPUs"
echo "figures in ms; ratio = ours : peer (below 1: ours faster)"
for t in tree half quarter; do
  dir="${!t}"
  bench_rounds "grep rare string, $t: GNU grep -rFi, C locale" ms "ours_ms $(q "$dir") grep $rare" \
    "wall_ms $(q "$(gnu_cmd "$dir" C "$rare")")"
  bench_rounds "grep rare string, $t: rg -F -i (all threads)" ms "ours_ms $(q "$dir") grep $rare" \
    "wall_ms $(q "$(rg_cmd "$dir" "" "$rare")")"
done
bench_rounds "grep rare string, tree: GNU grep -rFi, C.UTF-8 locale" ms "ours_ms $(q "$tree") grep $rare" \
  "wall_ms $(q "$(gnu_cmd "$tree" C.UTF-8 "$rare")")"
bench_rounds "grep rare string, tree: rg -F -i -j1 (one thread)" ms "ours_ms $(q "$tree") grep $rare" \
  "wall_ms $(q "$(rg_cmd "$tree" -j1 "$rare")")"
bench_rounds "grep 'include', stops at 200: GNU grep -rFi | head -200" ms "ours_ms $(q "$tree") grep include" \
  "wall_ms $(q "$(gnu_cmd "$tree" C include) | head -200")"
bench_rounds "grep 'include', stops at 200: rg -F -i | head -200" ms "ours_ms $(q "$tree") grep include" \
  "wall_ms $(q "$(rg_cmd "$tree" "" include) | head -200")"
# The same hits in the same order as GNU grep (file and line of the first 200).
if diff <("$bench" "$tree" grep-hits include) \
    <(LC_ALL=C grep -rnFia -Z "${grep_excl[@]}" include . | head -200 | tr '\0' ':' | cut -d: -f1,2 | sed 's|^\./||') >/dev/null; then
  echo "  hits of 'include': the same 200 (file, line) pairs in the same order as GNU grep"
else
  echo "  hits of 'include': DIFFER from GNU grep"; exit 1
fi

find_cmd() { echo "cd $(q "$tree") && find . \\( $(printf '%q ' "${find_prune[@]}") \\) -prune -o $1"; }
bench_rounds "glob **/*.c, stops at 500: find -name '*.c' | head -500" ms "ours_ms $(q "$tree") glob '**/*.c'" \
  "wall_ms $(q "$(find_cmd "-name '*.c' -print") | head -500")"
bench_rounds "glob with no match (50,000 entries): find | head -50000" ms "ours_ms $(q "$tree") glob '**/*.no_such_ext'" \
  "wall_ms $(q "$(find_cmd -print) | head -50000 | grep -c '\\.no_such_ext\$'")"
