# Helpers shared by the benchmark scripts (sourced, not run).

# Installs the Debian packages given that are not installed yet.
bench_install() {
  local need=() p sudo_cmd=""
  for p in "$@"; do dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p"); done
  [ ${#need[@]} -eq 0 ] && return 0
  echo "installing ${need[*]}" >&2
  [ "$(id -u)" = 0 ] || sudo_cmd="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "${need[@]}" >/dev/null
}

# Unpacks Debian's linux-source-6.1 into the folder given and prints the tree's root.
bench_linux_tree() {
  bench_install linux-source-6.1
  echo "unpacking linux-source-6.1 into $1" >&2
  tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$1"
  find "$1" -mindepth 1 -maxdepth 1 -type d | head -1
}

# Median wall time in ms of a shell command over 5 runs.
median_ms() {
  local times=() t0 t1
  for _ in 1 2 3 4 5; do
    t0=$(date +%s%N); bash -c "$1" >/dev/null 2>&1 || true; t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 100000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 3p | awk '{printf "%.1f", $1 / 10}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
q() { printf '%q' "$1"; }

# The link arguments of a bench program against a build's static libraries (all of them, in one
# group, so that their order does not matter) and the system libraries they use.
bench_link_args() {
  local build="$1"
  echo "-Wl,--start-group $build"/libtessa_*.a "-Wl,--end-group" \
    "$(pkg-config --libs libsecret-1 simdjson libbrotlidec libsodium) -lfmt -lcurl -lpthread"
}

# Runs a browser pane bench (a bench/*.mjs driving gtk-pane-probe and, as its peer, Playwright with
# Debian's chromium) against the build given; installs chromium, and the front end's packages when
# playwright-core is missing.
bench_pane_node() {
  local script="$1" root build
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  build="$(cd "${2:-$root/build}" && pwd)"
  [ -x "$build/bin/gtk-pane-probe" ] || { echo "$(basename "$script"): $build/bin/gtk-pane-probe is not built" >&2; return 1; }
  bench_install chromium
  if ! (cd "$root/ui" && npm ls --silent playwright-core >/dev/null 2>&1); then
    (cd "$root/ui" && npm ci --no-audit --no-fund --loglevel=error)
  fi
  TESSA_BIN_DIR="$build/bin" node "$script"
}
