#!/usr/bin/env bash
# Start-up time and memory of the window under Xvfb, in interleaved rounds against Debian's WebKitGTK
# MiniBrowser (and an earlier build when BEFORE names its build folder), and the memory after a 200-message
# chat (see bench/README.md). RUNS=N sets the rounds (default 10), CHAT_RUNS=N the chat runs (default 0).
#   bash bench/startup.sh <build dir>
#   BEFORE=/path/to/other/build bash bench/startup.sh <build dir>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../build}"
# MiniBrowser ships in WebKitGTK's library package, the one the program runs on.
minibrowser() { compgen -G "/usr/lib/*/webkit2gtk-4.1/MiniBrowser" | head -1; }
if [ -z "$(minibrowser)" ]; then
  source "$here/common.bash"
  bench_install libwebkit2gtk-4.1-0
fi
MINIBROWSER="$(minibrowser)"
[ -n "$MINIBROWSER" ] || { echo "startup: MiniBrowser is missing (libwebkit2gtk-4.1-0)" >&2; exit 1; }
if [ -n "${BEFORE:-}" ]; then
  BEFORE="$(cd "$BEFORE" && pwd)"
  [ -x "$BEFORE/bin/tessarivolta" ] || { echo "startup: $BEFORE/bin/tessarivolta is not built" >&2; exit 1; }
fi
export MINIBROWSER BEFORE
exec bash "$here/../tests/e2e/session.sh" "$build" node "$here/startup.mjs"
