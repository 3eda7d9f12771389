#!/usr/bin/env bash
# Pictures of the real window in each state a user meets in the side panel and the chat, taken from the X
# server (Xvfb with openbox) with the fake model service, at window widths of 1024, 1400 and 1920 px, light
# and dark. Not part of `make test`; it needs the build's program and fake-provider.
#   bash scripts/screenshots.sh <build dir> <out dir>
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="$(mkdir -p "${2:-$root/shots}" && cd "${2:-$root/shots}" && pwd)"
for tool in xwd xwdtopnm pnmcut pnmtopng xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing" >&2; exit 1; }
done
command -v xcompmgr >/dev/null || echo "screenshots: xcompmgr is missing; the composited tooltip is not taken" >&2
exec bash "$root/tests/e2e/session.sh" "$build" --deadline 1500 node "$root/tests/e2e/screenshots.mjs" "$out"
