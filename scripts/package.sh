#!/usr/bin/env bash
# Builds the program's archive for this platform: tessarivolta/ with the program, its desktop entry and its
# icons, as <build dir>/package/tessarivolta-<version>-linux-x86_64.tar.gz (the package an update installs).
#   bash scripts/package.sh [build dir] [program] [archive]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="${2:-$build/bin/tessarivolta}"
[ -x "$program" ] || { echo "package: $program is not built" >&2; exit 1; }
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || { echo "package: no version in $build/CMakeCache.txt" >&2; exit 1; }
# A test build takes its update feed from the environment: it is never a package. The program file itself is
# checked (it carries the variable's name only when built so), whatever build folder or option spelling made it;
# only the end-to-end update test, which serves such a copy on loopback, says TESSA_PACKAGE_TEST_BUILD=1.
if grep -aq 'TESSA_TEST_UPDATE_URL' "$program" && [ "${TESSA_PACKAGE_TEST_BUILD:-}" != 1 ]; then
  echo "package: $program is a test build (its update feed comes from the environment)" >&2
  exit 1
fi

stage="$(mktemp -d "${TMPDIR:-/tmp}/tessa-package-XXXXXX")"
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/tessarivolta/icons"
install -m 0755 "$program" "$stage/tessarivolta/tessarivolta"
install -m 0644 "$root/packaging/tessarivolta.desktop" "$stage/tessarivolta/tessarivolta.desktop"
install -m 0644 "$root"/packaging/icons/*.png "$stage/tessarivolta/icons/"

out="${3:-$build/package/tessarivolta-$version-linux-x86_64.tar.gz}"
mkdir -p "$(dirname "$out")"
tar --format=ustar --owner=0 --group=0 --numeric-owner --sort=name -C "$stage" -czf "$out.tmp" tessarivolta
mv "$out.tmp" "$out"
echo "$out"
