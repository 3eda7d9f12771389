#!/usr/bin/env bash
# Round trips through the browser pane's DevTools bridge against Playwright driving Debian's chromium over
# its DevTools protocol, on the same loopback page under the same Xvfb (see bench/README.md).
# CALLS=N sets the number of calls per case (default 1000).
#   bash bench/pane_bridge.sh <build dir>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/common.bash"
bench_pane_node "$here/pane_bridge.mjs" "${1:-}"
