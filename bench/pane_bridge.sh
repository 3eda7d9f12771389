#!/usr/bin/env bash
# Round trips through the browser pane's DevTools bridge against Playwright driving Debian's chromium over
# its DevTools protocol, on the same loopback page under the same Xvfb (see bench/README.md).
# CALLS=N sets the number of calls per case (default 1000).
#   bash bench/pane_bridge.sh <build dir>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
[ -x "$build/bin/gtk-pane-probe" ] || { echo "pane_bridge: $build/bin/gtk-pane-probe is not built" >&2; exit 1; }
[ -x /usr/bin/chromium ] || { echo "pane_bridge: /usr/bin/chromium is missing" >&2; exit 1; }
if ! (cd "$root/ui" && npm ls --silent playwright-core >/dev/null 2>&1); then
  (cd "$root/ui" && npm ci --no-audit --no-fund --loglevel=error)
fi
TESSA_BIN_DIR="$build/bin" exec node "$here/pane_bridge.mjs"
