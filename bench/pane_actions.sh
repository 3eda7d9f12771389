#!/usr/bin/env bash
# The agent's browser_read and browser_click in the browser pane against Playwright reading and clicking the
# same fixture page in Debian's chromium, in one run under the same Xvfb (see bench/README.md).
# ACTIONS=N sets the number of reads and of clicks (default 100).
#   bash bench/pane_actions.sh <build dir>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/common.bash"
bench_pane_node "$here/pane_actions.mjs" "${1:-}"
