#!/usr/bin/env bash
# For the update feed's operator: signs a package with minisign and writes the feed document for it.
#   bash scripts/publish-update.sh -k SECRET_KEY -p PACKAGE -u PACKAGE_URL [-v VERSION] [-n NOTES] [-o FEED]
#     -k  the minisign secret key (its public key is the program's TESSA_UPDATE_PUBKEY)
#     -p  the package (the archive `make package` builds)
#     -u  the https address the package will be downloaded from
#     -v  its version (default: read from the package's file name, tessarivolta-<version>-linux-x86_64.tar.gz)
#     -n  release notes, one note per line
#     -o  where to write the feed document (default: latest.json beside the package)
# Writes PACKAGE.minisig beside the package. minisign asks for the key's password when it has one.
set -euo pipefail
key="" package="" url="" version="" notes="" feed=""
while getopts "k:p:u:v:n:o:" opt; do
  case "$opt" in
    k) key="$OPTARG" ;;
    p) package="$OPTARG" ;;
    u) url="$OPTARG" ;;
    v) version="$OPTARG" ;;
    n) notes="$OPTARG" ;;
    o) feed="$OPTARG" ;;
    *) exit 2 ;;
  esac
done
[ -n "$key" ] && [ -f "$package" ] && [ -n "$url" ] || { sed -n '3,10p' "$0" >&2; exit 2; }
case "$url" in https://*) ;; *) echo "publish-update: the package address must be https" >&2; exit 2 ;; esac
if [ -z "$version" ]; then
  version="$(basename "$package" | sed -n 's/^tessarivolta-\(.*\)-linux-x86_64\.tar\.gz$/\1/p')"
  [ -n "$version" ] || { echo "publish-update: give the version with -v" >&2; exit 2; }
fi
feed="${feed:-$(dirname "$package")/latest.json}"

minisign -S -s "$key" -m "$package" -x "$package.minisig" -t "tessarivolta $version $(basename "$package")" >&2
VERSION="$version" NOTES="$notes" URL="$url" SIGNATURE="$(base64 -w0 "$package.minisig")" \
  PUB_DATE="$(date -u +%Y-%m-%dT%H:%M:%SZ)" node -e '
    const e = process.env;
    const feed = {
      version: e.VERSION,
      notes: e.NOTES,
      pub_date: e.PUB_DATE,
      platforms: { "linux-x86_64-tarball": { url: e.URL, signature: e.SIGNATURE } },
    };
    process.stdout.write(JSON.stringify(feed, null, 2) + "\n");
  ' >"$feed.tmp"
mv "$feed.tmp" "$feed"
echo "$feed"
