#!/usr/bin/env bash
# Starts the program of a build (`make run`): the engine the project installed (deps/engine) first on PATH,
# and, when the desktop has no session bus, a bus of its own that ends with the program.
#   bash scripts/run.sh <build dir> [program arguments...]
# Without a session bus, GLib would start one for the first caller (dbus-launch, tied to the X display, not to
# the program) and the accessibility bus would be started on it; both would outlive the window.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
program="$build/bin/tessarivolta"
[ -x "$program" ] || { echo "run: $program is not built" >&2; exit 1; }
engine_bin="$root/deps/engine/node_modules/.bin"
if [ -d "$engine_bin" ]; then export PATH="$engine_bin:$PATH"; fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ] \
   && command -v dbus-run-session >/dev/null 2>&1; then
  exec dbus-run-session -- "$program" "$@"
fi
exec "$program" "$@"
