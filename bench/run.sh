#!/usr/bin/env bash
# Runs every benchmark script in this folder (bench/*.sh other than this one) against the
# build given as the first argument (default: build). Benchmarks install their own peers.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build}"
status=0
for script in "$here"/*.sh; do
  [ "$(basename "$script")" = "run.sh" ] && continue
  echo "=== $(basename "$script")"
  bash "$script" "$build" || status=1
done
exit $status
