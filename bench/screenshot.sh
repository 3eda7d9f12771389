#!/usr/bin/env bash
# take_screenshot against chromium alone: the agent's headless page screenshot of a small project page
# (in process, through our argument list, profile folder and wait loop) beside
# `chromium --headless --screenshot` of the same page, window size and virtual-time budget, in
# interleaved rounds (BENCH_ROUNDS, default 5).
# Usage: bench/screenshot.sh [build folder]   (the build must hold the tessa_* static libraries)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
source "$here/common.bash"
bench_install chromium
mkdir -p "$build/bench-bin"
g++ -std=c++20 -O2 -DASIO_STANDALONE -I"$root/src" -I"$build/generated" "$here/screenshot_bench.cpp" \
  -o "$build/bench-bin/screenshot_bench" $(bench_link_args "$build")
work="$(mktemp -d "${TMPDIR:-/tmp}/tessa-shot-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/project"
cat > "$work/project/index.html" <<'HTML'
<!doctype html><title>Bench</title><body style="font-family:sans-serif"><h1>Start page</h1>
<p>A paragraph of text with a <a href="#">link</a>.</p><canvas id="c" width="300" height="150"></canvas>
<script>const g = document.getElementById("c").getContext("2d"); g.fillStyle = "#c33"; g.fillRect(10, 10, 200, 100);</script>
HTML
sandbox=""
[ "$(id -u)" = 0 ] && sandbox="--no-sandbox"
peer_cmd="chromium --headless=new $sandbox --user-data-dir=$(q "$work/peer-profile") --window-size=1280,800 \
  --virtual-time-budget=1200 --screenshot=$(q "$work/peer.png") file://$(q "$work/project/index.html")"
wall_ms "$peer_cmd" >/dev/null  # the peer's profile folder made once, as it is reused
echo "figures in ms; ratio = ours : peer (below 1: ours faster)"
bench_rounds "take_screenshot against chromium --headless --screenshot alone" ms \
  "$(q "$build/bench-bin/screenshot_bench") $(q "$work/project") 1" "wall_ms $(q "$peer_cmd")"
