#!/usr/bin/env bash
# Installs the Debian and npm packages the program needs to build and run, and with them (unless
# --program is given) the extra ones its tests and benchmarks need.
#   bash scripts/install-deps.sh            everything: the program, its tests and benchmarks
#   bash scripts/install-deps.sh --program  what `make run` needs: the build, the program and its engine
# Idempotent: returns in seconds when everything is already present.
set -euo pipefail
cd "$(dirname "$0")/.."

with_tests=1
case "${1:-}" in
  "") ;;
  --program) with_tests=0 ;;
  *) echo "usage: install-deps.sh [--program]" >&2; exit 2 ;;
esac

# The build, the program and what it starts: its fonts (the style sheet names DejaVu Sans and DejaVu Sans
# Mono), a session bus of its own when the desktop has none (dbus-run-session), xdg-open for links, the
# update archives (libarchive) and the headless browser of the agent's screenshot tool (chromium).
DEB_PACKAGES=(
  build-essential cmake ninja-build pkg-config git bash ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev nlohmann-json3-dev libsimdjson-dev libasio-dev libfmt-dev
  libsecret-1-dev libbrotli-dev libsodium-dev libarchive-dev
  fonts-dejavu-core dbus dbus-daemon xdg-utils chromium
)
# The tests and benchmarks: googletest, the WebDriver, an X server with a window manager and its tools, a
# private keyring session, the throw-away certificates of the tests' loopback update feed (openssl), the
# update signer (minisign), and the PostgreSQL server the account service's SQL is tested on.
if ((with_tests)); then
  DEB_PACKAGES+=(
    curl libpng-dev brotli minisign
    libgtest-dev libgmock-dev googletest webkit2gtk-driver
    xvfb xauth xclip dbus-x11 gnome-keyring libsecret-tools
    x11-utils xdotool openbox x11-apps netpbm
    openssl postgresql
  )
fi
# Node.js and npm: whatever the machine has (a vendor build carries npm itself), else Debian's.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  DEB_PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages of the front end (its bundler and libraries; lock file pinned).
if [ -f ui/package.json ]; then
  stamp=ui/node_modules/.deps-stamp
  if [ ! -f "$stamp" ] || [ ui/package-lock.json -nt "$stamp" ] || [ ui/package.json -nt "$stamp" ]; then
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
fi

# npm packages of the end-to-end tests (a WebDriver client; lock file pinned).
if ((with_tests)) && [ -f tests/e2e/package.json ]; then
  stamp=tests/e2e/node_modules/.deps-stamp
  if [ ! -f "$stamp" ] || [ tests/e2e/package-lock.json -nt "$stamp" ] || [ tests/e2e/package.json -nt "$stamp" ]; then
    (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
fi

# --- The external coding-agent engine and a Node.js that runs it (`make run` and the tests put
# deps/engine/node_modules/.bin first on PATH). The engine's version and every package under it are pinned
# by scripts/engine's lock file: npm would quietly pick an old, incompatible engine under an older Node.js,
# and a fresh resolution can meet a registry that does not yet serve a version another package asks for. The
# lock carries npm's build of Node.js 22, which the engine needs where the system's Node.js is older.
engine_dir=deps/engine
engine_stamp=$engine_dir/.deps-stamp
engine_lock_sum=$(cat scripts/engine/package.json scripts/engine/package-lock.json | sha256sum | cut -d' ' -f1)
if [ ! -f "$engine_stamp" ] || [ "$(cat "$engine_stamp")" != "$engine_lock_sum" ]; then
  rm -rf "$engine_dir"
  mkdir -p "$engine_dir"
  cp scripts/engine/package.json scripts/engine/package-lock.json "$engine_dir/"
  (cd "$engine_dir" && npm ci --no-audit --no-fund --loglevel=error --ignore-scripts)
  echo "$engine_lock_sum" > "$engine_stamp"
fi
# --- end of the engine block
