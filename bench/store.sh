#!/usr/bin/env bash
# Chat store and run checkpoints: saving and listing chats of 1 MB each, and recording 300 file
# snapshots in one session, each beside a peer (plain writes, reading the files whole, Python's json
# module listing the same chats, a synced copy per file), in interleaved rounds (BENCH_ROUNDS).
# Usage: bench/store.sh [build folder]   (the build must hold the tessa_* static libraries)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
source "$here/store_common.bash"
store_build_program "$build" store_bench
work="$(mktemp -d "${TMPDIR:-/tmp}/tessa-store-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
bench="$build/bench-bin/store_bench"
"$bench" make "$work"
echo "figures in ms; ratio = ours : peer (below 1: ours faster)"
bench_rounds "list 200 chats of 1 MB (fresh process): read the same files whole" ms \
  "$(q "$bench") list $(q "$work")" "$(q "$bench") read $(q "$work")"
bench_rounds "list 200 chats of 1 MB again (same process): read the same files whole" ms \
  "$(q "$bench") list-again $(q "$work")" "$(q "$bench") read $(q "$work")"
bench_rounds "list 200 chats of 1 MB (fresh process): python3 json.load of each file + sort" ms \
  "$(q "$bench") list $(q "$work")" "python3 $(q "$here/store_list_peer.py") $(q "$work/threads")"
for bytes in 4096 32768; do
  bench_rounds "300 snapshots of $bytes-byte files in one session: a synced copy of each file" ms \
    "$(q "$bench") checkpoints $(q "$work") 300 $bytes 2>>$(q "$work/restore.log")" \
    "$(q "$bench") copies $(q "$work") 300 $bytes"
done
# One line a round from our side: "record <MB> MB, restore <ms> ms".
awk '{ n[$2]++; r[$2] = r[$2] " " $5 } END { for (m in n) printf "restore of the 300 snapshots (record %s MB), ms:%s\n", m, r[m] }' \
  "$work/restore.log"
