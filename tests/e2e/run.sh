#!/usr/bin/env bash
# The end-to-end tests: the real program under Xvfb, driven through WebKitWebDriver, with a private keyring
# and the fake model service. Fails when any process the run started is still alive afterwards.
# A test file that fails gets one more try (the window tests wait on a loaded machine's timing), unless it left
# processes behind: that is a fault a second try would hide.
#   bash tests/e2e/run.sh <build dir> [test file ...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../../build}"
shift || true
if (($#)); then tests=("$@"); else tests=("$here"/*.test.mjs); fi
status=0
for t in "${tests[@]}"; do
  rc=0
  bash "$here/session.sh" "$build" node --test --test-concurrency=1 "$t" || rc=$?
  if ((rc != 0 && rc != 3)); then
    rc=0
    bash "$here/session.sh" "$build" node --test --test-concurrency=1 "$t" || rc=$?
  fi
  ((rc == 0)) || status=1
done
exit "$status"
