#!/usr/bin/env bash
# Start-up time and memory of the window under Xvfb, against Debian's WebKitGTK MiniBrowser, and the memory
# after a 200-message chat (see bench/README.md). RUNS=N sets the number of runs (default 10).
#   bash bench/startup.sh <build dir>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../build}"
[ -x /usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser ] || { echo "startup: MiniBrowser is missing (libwebkit2gtk-4.1-0)" >&2; exit 1; }
exec bash "$here/../tests/e2e/session.sh" "$build" node "$here/startup.mjs"
