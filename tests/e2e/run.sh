#!/usr/bin/env bash
# The end-to-end tests: the real program under Xvfb, driven through WebKitWebDriver, with a private keyring
# and the fake model service. Fails when any process the run started is still alive afterwards.
# Each file runs once: a file that fails now and then shows a fault. A file still running after its deadline
# has hung (a child keeping its event loop alive, a WebDriver call that never answers): it is ended.
#   bash tests/e2e/run.sh <build dir> [test file ...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../../build}"
shift || true
if (($#)); then tests=("$@"); else tests=("$here"/*.test.mjs); fi
# Well above the slowest file's time on a loaded machine (about a minute).
deadline=300
status=0
for t in "${tests[@]}"; do
  rc=0
  bash "$here/session.sh" "$build" --deadline "$deadline" node --test --test-concurrency=1 "$t" || rc=$?
  if ((rc == 124)); then echo "e2e: $t did not finish within $deadline s: ended" >&2; fi
  ((rc == 0)) || status=1
done
exit "$status"
