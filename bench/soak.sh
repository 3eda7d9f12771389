#!/usr/bin/env bash
# A long session in the real window under Xvfb: the time a prompt over the first and the last tenth of 300
# prompts (a new chat every 3) and the window's web process's memory growth over the last 100 (see
# bench/README.md). PROMPTS=N and PER_CHAT=N change the counts.
#   bash bench/soak.sh <build dir>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec bash "$here/../tests/e2e/session.sh" "${1:-$here/../build}" node "$here/soak.mjs"
