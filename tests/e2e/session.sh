#!/usr/bin/env bash
# Runs a command (the end-to-end tests, the start-up benchmark) in the setting they drive the program in: a
# private keyring (a D-Bus session of its own with an unlocked gnome-keyring), the program to launch
# (TESSA_APP), the test programs (TESSA_BIN_DIR), a temporary folder (TESSA_E2E_TMP) and a mark
# (TESSA_E2E_MARK) that every process started inherits.
#   bash tests/e2e/session.sh <build dir> COMMAND [ARG ...]
# Exits with the command's status, or 1 when any process the command started is still alive afterwards.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shift || true

for tool in Xvfb openbox WebKitWebDriver dbus-run-session gnome-keyring-daemon secret-tool xprop; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
for program in tessarivolta fake-provider; do
  [ -x "$build/bin/$program" ] || { echo "e2e: $build/bin/$program is not built" >&2; exit 1; }
done
# Sending a message needs a signed-in account. The tests sign in the way a returning user is: with an unexpired
# session kept by the page, which the account client takes without asking its service. That needs a page built
# with an account service address; a build without one gets a copy of the program whose page names a loopback
# address where nothing listens (the key refresh fails at once and the core uses the keyring's key).
program="$build/bin/tessarivolta"
if ! grep -q '^TESSA_ACCOUNT_URL:STRING=.' "$build/CMakeCache.txt" 2>/dev/null; then
  variant="$build/e2e-program"
  echo "e2e: the program with an account service address: $variant (built when needed)"
  if ! { cmake -S "$root" -B "$variant" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
           -DTESSA_ACCOUNT_URL=http://127.0.0.1:9 -DTESSA_ACCOUNT_KEY=e2e-publishable-key &&
         ninja -C "$variant" tessarivolta; } >"$build/e2e-program.log" 2>&1; then
    tail -40 "$build/e2e-program.log" >&2
    echo "e2e: building $variant failed (log: $build/e2e-program.log)" >&2
    exit 1
  fi
  program="$variant/bin/tessarivolta"
fi
if [ ! -d "$here/node_modules/selenium-webdriver" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/tessa-e2e-XXXXXX")"
mark="tessa-e2e-$$-$RANDOM"
# Live processes that carry this run's mark.
marked() {
  grep -lzx "TESSA_E2E_MARK=$mark" /proc/[0-9]*/environ 2>/dev/null | sed -E 's|^/proc/([0-9]+)/environ$|\1|' || true
}
cleanup() {
  local rc=$? left=()
  ((rc == 0)) || status=$rc
  # Anything that still carries this run's mark is a process the run left behind.
  mapfile -t left < <(marked)
  if ((${#left[@]})); then
    echo "e2e: processes left behind: ${left[*]}" >&2
    ps -o pid,pgid,args -p "$(IFS=,; echo "${left[*]}")" >&2 || true
    kill -KILL "${left[@]}" 2>/dev/null || true
    status=1
  fi
  if [ -n "${TESSA_E2E_KEEP:-}" ]; then echo "e2e: kept $work" >&2; else rm -rf "$work"; fi
  exit "$status"
}
status=0
trap cleanup EXIT

mkdir -p "$work/keyring-home" "$work/tmp"
chmod 700 "$work/keyring-home"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
  HOME="$work/keyring-home" XDG_DATA_HOME="$work/keyring-home/data" XDG_RUNTIME_DIR="$work/keyring-home" \
  TESSA_E2E_MARK="$mark" TESSA_E2E_TMP="$work/tmp" TESSA_BIN_DIR="$build/bin" TESSA_APP="$program" \
  dbus-run-session -- bash -c '
    printf "e2e-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
    "$@"
    rc=$?
    # The keyring daemon left the command'"'"'s process tree when it started; end it with the session.
    for pid in $(pgrep -x gnome-keyring-d); do
      { tr "\0" "\n" <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "TESSA_E2E_MARK=$TESSA_E2E_MARK" && kill "$pid"
    done
    exit "$rc"' e2e "$@"
result=$?
set -e
# The bus and keyring daemons end with the session; give them a moment.
for _ in $(seq 50); do
  [ -z "$(marked)" ] && break
  sleep 0.1
done
((result == 0)) || status=$result
exit "$status"
