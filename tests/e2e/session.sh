#!/usr/bin/env bash
# Runs a command (the end-to-end tests, the start-up benchmark) in the setting they drive the program in: a
# private keyring (a D-Bus session of its own with an unlocked gnome-keyring), the program to launch
# (TESSA_APP), the test programs (TESSA_BIN_DIR), a temporary folder (TESSA_E2E_TMP) and a mark
# (TESSA_E2E_MARK) that every process started inherits. With --deadline, the command is ended (TERM, then KILL
# ten seconds later) when it runs longer than that many seconds.
#   bash tests/e2e/session.sh <build dir> [--deadline SECONDS] COMMAND [ARG ...]
# Exits with the command's status, 3 when any process the command started is still alive afterwards (or a
# test found one of its own left behind), or 124 when the command ran past its deadline (what it left behind
# is ended all the same).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shift || true
deadline=0
if [ "${1:-}" = --deadline ]; then
  deadline="$2"
  shift 2
fi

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
# The update test needs a program built for a throw-away update feed: a certificate for 127.0.0.1 that only this
# copy trusts and a minisign key, made once per build folder, and the feed's address read from the environment
# (TESSA_TEST_UPDATE_URL, which the test sets once its feed listens on a port of its own); and the same program
# one patch version on (tessarivolta-next), which the test packages and serves.
variant="$build/e2e-program"
updates="$variant/e2e-update"
if [ ! -s "$updates/other.key" ]; then
  rm -rf "$updates" && mkdir -p "$updates"
  { openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$updates/key.pem" \
      -out "$updates/cert.pem" -days 3650 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 &&
    minisign -G -W -p "$updates/minisign.pub" -s "$updates/minisign.key" &&
    minisign -G -W -p "$updates/other.pub" -s "$updates/other.key"; } >"$updates/make.log" 2>&1 ||
    { rm -f "$updates/other.key"; cat "$updates/make.log" >&2; exit 1; }
fi
# The account service of the build under test when it names one, else the loopback address.
account_url="$(sed -n 's/^TESSA_ACCOUNT_URL:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)"
account_key="$(sed -n 's/^TESSA_ACCOUNT_KEY:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)"
account_args=(-DTESSA_ACCOUNT_URL="${account_url:-http://127.0.0.1:9}" -DTESSA_ACCOUNT_KEY="${account_key:-e2e-publishable-key}")
echo "e2e: the program with a test update feed (and an account service address): $variant (built when needed)"
if ! { cmake -S "$root" -B "$variant" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${account_args[@]}" \
         -DTESSA_TEST_UPDATE_FEED=ON -DTESSA_UPDATE_URL= \
         -DTESSA_UPDATE_PUBKEY="$(base64 -w0 "$updates/minisign.pub")" -DTESSA_UPDATE_CA_FILE="$updates/cert.pem" &&
       ninja -C "$variant" tessarivolta tessarivolta-next; } >"$build/e2e-program.log" 2>&1; then
  tail -40 "$build/e2e-program.log" >&2
  echo "e2e: building $variant failed (log: $build/e2e-program.log)" >&2
  exit 1
fi
program="$variant/bin/tessarivolta"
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
    ((status == 124)) || status=3
  fi
  # A test that found processes of its own left behind says so in this note.
  [ ! -s "$work/tmp/left-behind" ] || ((status == 124)) || status=3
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
  TESSA_APP_NEXT="$variant/bin/tessarivolta-next" TESSA_E2E_UPDATES="$updates" \
  dbus-run-session -- bash -c '
    printf "e2e-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
    deadline=$1
    shift
    if ((deadline > 0)); then
      timeout --kill-after=10 "$deadline" "$@"
      rc=$?
      # timeout answers 124 after TERM, 137 when KILL was needed (it signals itself with the command).
      if ((rc == 124 || (rc == 137 && SECONDS >= deadline))); then
        echo "e2e: still running after its deadline of $deadline s, ended: $*" >&2
        rc=124
      fi
    else
      "$@"
      rc=$?
    fi
    # The keyring daemon left the command'"'"'s process tree when it started; end it with the session.
    for pid in $(pgrep -x gnome-keyring-d); do
      { tr "\0" "\n" <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "TESSA_E2E_MARK=$TESSA_E2E_MARK" && kill "$pid"
    done
    exit "$rc"' e2e "$deadline" "$@"
result=$?
set -e
# The bus and keyring daemons end with the session; give them a moment.
for _ in $(seq 50); do
  [ -z "$(marked)" ] && break
  sleep 0.1
done
((result == 0)) || status=$result
exit "$status"
