#!/usr/bin/env bash
# A 20 MiB stream of small chat-completions events through the OpenAI-compatible client, against the
# curl command-line tool receiving the same stream.
# Usage: bash bench/llm_stream.sh [build folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="$(cd "$repo" && cd "${1:-build}" && pwd)"
. "$here/common.bash"
command -v curl >/dev/null || { echo "curl is needed as the peer"; exit 1; }

ninja -C "$build" tessa_llm >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
c++ -std=c++20 -O2 -I"$repo/src" "$here/llm_stream_bench.cpp" -o "$work/llm_stream_bench" \
  $(bench_link_args "$build")
"$work/llm_stream_bench" 20
