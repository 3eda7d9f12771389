#!/usr/bin/env bash
# A 20 MiB stream of small chat-completions events through the OpenAI-compatible client, against the
# curl command-line tool receiving the same stream, in interleaved rounds (BENCH_ROUNDS, default 5).
# Usage: bash bench/llm_stream.sh [build folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="$(cd "$repo" && cd "${1:-build}" && pwd)"
. "$here/common.bash"
command -v curl >/dev/null || { echo "curl is needed as the peer"; exit 1; }

[ -f "$build/build.ninja" ] && ninja -C "$build" tessa_llm >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
c++ -std=c++20 -O2 -I"$repo/src" "$here/llm_stream_bench.cpp" -o "$work/llm_stream_bench" \
  $(bench_link_args "$build")
echo "figures in ms; ratio = ours : peer (below 1: ours faster)"
bench_rounds "20 MiB event stream: curl command-line tool, no parsing (its start included)" ms \
  "$(q "$work/llm_stream_bench") ours 20" "$(q "$work/llm_stream_bench") curl 20"
"$work/llm_stream_bench" paced
