#!/usr/bin/env bash
# Chat store and run checkpoints: saving and listing chats of 1 MB each, and recording 300 file
# snapshots in one session, each beside a peer timed in the same run (plain writes, a synced copy
# per file, and Python's json module listing the same chats).
# Usage: bench/store.sh [build folder]   (the build must hold the tessa_* static libraries)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
source "$here/store_common.bash"
store_build_program "$build" store_bench
work="$(mktemp -d "${TMPDIR:-/tmp}/tessa-store-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$build/bench-bin/store_bench" "$work"
python3 - "$work/threads" <<'PY'
import json, os, sys, time
folder = sys.argv[1]
start = time.perf_counter()
rows = []
for name in os.listdir(folder):
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        value = json.load(f)
    rows.append((value.get("updatedMs", 0), name, value.get("title")))
rows.sort(reverse=True)
ms = (time.perf_counter() - start) * 1000
print(f"  peer: python3 json.load of the same {len(rows)} chats   {ms:8.2f} ms ({ms / len(rows):.2f} ms/chat)")
PY
