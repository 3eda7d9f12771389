#!/usr/bin/env bash
# The agent's grep and glob on Debian's linux-source-6.1 tree against GNU grep, ripgrep and find,
# all timed in this run on a warm page cache (median of 5 runs each).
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

ninja -C "$build" tessa_tools >/dev/null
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


cd "$tree"
find . >/dev/null  # warm the page cache
LC_ALL=C grep -rFi "${grep_excl[@]}" warmup . >/dev/null || true

rare="ZZ_no_such_symbol_Qx"
echo
echo "tree: linux-source-6.1, $(find . -type f | wc -l) files, $(find . -type d | wc -l) folders"
printf '%-44s %10s %s\n' "case" "ms" "result / ratio (ours : peer)"

read -r ours n t <<<"$("$bench" "$tree" grep "$rare")"
gnu=$(median_ms "cd $(q "$tree") && LC_ALL=C grep -rFi $(printf '%q ' "${grep_excl[@]}") $(q "$rare") .")
gnu_utf8=$(median_ms "cd $(q "$tree") && LC_ALL=C.UTF-8 grep -rFi $(printf '%q ' "${grep_excl[@]}") $(q "$rare") .")
rg1=$(median_ms "cd $(q "$tree") && rg -j1 -F -i --no-ignore --hidden $(printf '%q ' "${rg_excl[@]}") $(q "$rare") .")
rgn=$(median_ms "cd $(q "$tree") && rg -F -i --no-ignore --hidden $(printf '%q ' "${rg_excl[@]}") $(q "$rare") .")
printf '%-44s %10s %s\n' "grep rare string (ours)" "$ours" "$n matches, $t"
printf '%-44s %10s %s\n' "  GNU grep -rFi, C locale" "$gnu" "$(ratio "$ours" "$gnu")"
printf '%-44s %10s %s\n' "  GNU grep -rFi, C.UTF-8 locale" "$gnu_utf8" "$(ratio "$ours" "$gnu_utf8")"
printf '%-44s %10s %s\n' "  rg -F -i -j1 (one thread)" "$rg1" "$(ratio "$ours" "$rg1")"
printf '%-44s %10s %s\n' "  rg -F -i (all threads)" "$rgn" "$(ratio "$ours" "$rgn")"

read -r ours n t <<<"$("$bench" "$tree" grep "include")"
gnu=$(median_ms "cd $(q "$tree") && LC_ALL=C grep -rFi $(printf '%q ' "${grep_excl[@]}") include . | head -200")
rgn=$(median_ms "cd $(q "$tree") && rg -F -i --no-ignore --hidden $(printf '%q ' "${rg_excl[@]}") include . | head -200")
printf '%-44s %10s %s\n' "grep 'include', stops at 200 (ours)" "$ours" "$n matches, $t"
printf '%-44s %10s %s\n' "  GNU grep -rFi | head -200" "$gnu" "$(ratio "$ours" "$gnu")"
printf '%-44s %10s %s\n' "  rg -F -i | head -200" "$rgn" "$(ratio "$ours" "$rgn")"
# The same hits in the same order as GNU grep (file and line of the first 200).
if diff <("$bench" "$tree" grep-hits include) \
    <(LC_ALL=C grep -rnFia -Z "${grep_excl[@]}" include . | head -200 | tr '\0' ':' | cut -d: -f1,2 | sed 's|^\./||') >/dev/null; then
  echo "  hits of 'include': the same 200 (file, line) pairs in the same order as GNU grep"
else
  echo "  hits of 'include': DIFFER from GNU grep"; exit 1
fi

find_c="cd $(q "$tree") && find . \\( $(printf '%q ' "${find_prune[@]}") \\) -prune -o -name '*.c' -print"
read -r ours n t <<<"$("$bench" "$tree" glob '**/*.c')"
fnd=$(median_ms "$find_c | head -500")
fnd_all=$(median_ms "$find_c")
printf '%-44s %10s %s\n' "glob **/*.c, stops at 500 (ours)" "$ours" "$n matches, $t"
printf '%-44s %10s %s\n' "  find -name '*.c' | head -500" "$fnd" "$(ratio "$ours" "$fnd")"
printf '%-44s %10s %s\n' "  find -name '*.c' (whole tree)" "$fnd_all" "(for scale)"

read -r ours n t <<<"$("$bench" "$tree" glob '**/*.no_such_ext')"
fnd=$(median_ms "cd $(q "$tree") && find . \\( $(printf '%q ' "${find_prune[@]}") \\) -prune -o -name '*.no_such_ext' -print")
fnd_cap=$(median_ms "cd $(q "$tree") && find . \\( $(printf '%q ' "${find_prune[@]}") \\) -prune -o -print | head -50000 | grep -c '\\.no_such_ext\$'")
printf '%-44s %10s %s\n' "glob with no match, 50000 entries (ours)" "$ours" "$n matches, $t"
printf '%-44s %10s %s\n' "  find -name '*.no_such_ext' (whole tree)" "$fnd" "$(ratio "$ours" "$fnd")"
printf '%-44s %10s %s\n' "  find | head -50000 (same entry count)" "$fnd_cap" "$(ratio "$ours" "$fnd_cap")"
