#!/usr/bin/env bash
# The page tests: pure logic with node's test runner, then the page in Chromium (playwright-core) against a
# fake core and, for the contract tests, the real core's serving mode.
#   bash tests/ui/run.sh <build dir>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/tessa-ui-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The front end's packages as the lock file pins them (installed only when something is missing).
if ! (cd "$root/ui" && npm ls --silent >/dev/null 2>&1); then
  (cd "$root/ui" && npm ci --no-audit --no-fund --loglevel=error)
fi
node "$root/ui/build.mjs" "$work/dist" >/dev/null

export PAGE_DIST="$work/dist"
export TESSA_BIN_DIR="$build/bin"
cd "$root/ui"
node --test --test-concurrency=1 "$here"/*.test.mjs
