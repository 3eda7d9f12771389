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

# Wall time in ms of one run of a shell command (run by bash -c, its output discarded).
wall_ms() {
  local t0 t1
  t0=$(date +%s%N); bash -c "$1" >/dev/null 2>&1 || true; t1=$(date +%s%N)
  awk -v d=$((t1 - t0)) 'BEGIN { printf "%.1f", d / 1e6 }'
}

# The one-minute load average.
load_now() { cut -d' ' -f1 /proc/loadavg; }

# "median (low to high)" of the numbers given.
median_range() {
  printf '%s\n' "$@" | sort -g | awk 'function f(x) { return x >= 100 ? sprintf("%.0f", x) : sprintf("%.3g", x) }
    { v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%s (%s to %s)", f(m), f(v[1]), f(v[NR]) }'
}

# Runs one case in BENCH_ROUNDS (default 5) interleaved rounds: each round runs our command and
# the peer's back to back, the side that goes first alternating, and takes the ratio ours : peer
# of the figures they print (each command is eval'd here and prints one number, its last word
# counts: milliseconds, or a rate). Prints one line: the case, each side's median and range, the
# ratio's median and range, and the one-minute load average before and after.
# Usage: bench_rounds <case> <unit> <our command> <peer command>
bench_rounds() {
  local name="$1" unit="$2" ours_cmd="$3" peer_cmd="$4" rounds="${BENCH_ROUNDS:-5}" i o p load0
  local ours=() peers=() ratios=()
  load0=$(load_now)
  for ((i = 0; i < rounds; i++)); do
    if ((i % 2 == 0)); then
      o=$(eval "$ours_cmd"); p=$(eval "$peer_cmd")
    else
      p=$(eval "$peer_cmd"); o=$(eval "$ours_cmd")
    fi
    o="${o##* }" p="${p##* }"
    [[ "$o" =~ ^[0-9.]+$ && "$p" =~ ^[0-9.]+$ ]] || { echo "$name: no figure (ours '$o', peer '$p')" >&2; return 1; }
    ours+=("$o"); peers+=("$p"); ratios+=("$(awk -v a="$o" -v b="$p" 'BEGIN { printf "%.4f", a / b }')")
  done
  printf '%s\n  ours %s %s | peer %s %s | ratio %s | %d rounds, load %s -> %s\n' "$name" \
    "$(median_range "${ours[@]}")" "$unit" "$(median_range "${peers[@]}")" "$unit" \
    "$(median_range "${ratios[@]}")" "$rounds" "$load0" "$(load_now)"
}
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
