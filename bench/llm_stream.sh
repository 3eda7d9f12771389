#!/usr/bin/env bash
# A 20 MiB stream of small chat-completions events through the OpenAI-compatible client, against the
# curl command-line tool receiving the same stream.
# Usage: bash bench/llm_stream.sh [build folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="$(cd "$repo" && cd "${1:-build}" && pwd)"
command -v curl >/dev/null || { echo "curl is needed as the peer"; exit 1; }

ninja -C "$build" tessa_llm >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
c++ -std=c++20 -O2 -I"$repo/src" "$here/llm_stream_bench.cpp" -o "$work/llm_stream_bench" \
  "$build/libtessa_llm.a" "$build/libtessa_app.a" "$build/libtessa_platform.a" "$build/libtessa_util.a" \
  $(pkg-config --libs libsecret-1) -lfmt -lcurl -lpthread
"$work/llm_stream_bench" 20
