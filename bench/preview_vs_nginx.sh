#!/usr/bin/env bash
# The preview server against nginx serving the same folder, both on loopback, measured with wrk
# (one request per connection for both, as the preview server closes every connection), in
# interleaved rounds (BENCH_ROUNDS, default 5; BENCH_SECONDS a wrk run, default 5).
# Installs nginx and wrk with apt when they are missing.
# Usage: bench/preview_vs_nginx.sh [build folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
source "$here/store_common.bash"
if ! command -v nginx >/dev/null || ! command -v wrk >/dev/null; then
  apt-get install -y nginx-light wrk >/dev/null
fi
store_build_program "$build" preview_serve
duration="${BENCH_SECONDS:-5}"
threads="${BENCH_THREADS:-4}"
connections="${BENCH_CONNECTIONS:-32}"

work="$(mktemp -d "${TMPDIR:-/tmp}/tessa-preview-bench.XXXXXX")"
serve_pid="" nginx_pid=""
cleanup() {
  set +e
  if [ -n "$serve_pid" ]; then kill "$serve_pid" 2>/dev/null; wait "$serve_pid" 2>/dev/null; fi
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/site" "$work/nginx"
chmod 755 "$work" "$work/site"  # nginx's workers drop to an unprivileged user
head -c 4096 /dev/urandom >"$work/site/small.bin"
head -c 1048576 /dev/urandom >"$work/site/large.bin"
chmod 644 "$work/site/"*.bin

# The preview server: a fifo keeps its standard input open until the end.
mkfifo "$work/stdin"
"$build/bench-bin/preview_serve" "$work/site" <"$work/stdin" >"$work/port" &
serve_pid=$!
exec 3>"$work/stdin"
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
preview_port="$(cat "$work/port")"

# nginx on a port the system chooses: ask for a free one first.
nginx_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes $threads;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  sendfile on;
  keepalive_timeout 0;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/site;
    add_header Cache-Control no-store;
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/small.bin" && break; sleep 0.1; done

rate() { # url -> requests per second; refuses to report a run with failed requests
  local out
  out="$(wrk -t"$threads" -c"$connections" -d"${duration}s" -H 'Connection: close' "$1")"
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
    echo "failed requests against $1:" >&2
    echo "$out" >&2
    return 1
  fi
  awk '/Requests\/sec/ {print $2}' <<<"$out"
}
for port in "$preview_port" "$nginx_port"; do
  for file in small.bin large.bin; do
    cmp -s <(curl -s "http://127.0.0.1:$port/$file") "$work/site/$file" || { echo "port $port serves $file wrongly" >&2; exit 1; }
  done
done
printf 'wrk -t%s -c%s -d%ss, one request per connection, %s CPUs; figures in requests/s (for the 1 MB file,\n' \
  "$threads" "$connections" "$duration" "$(nproc)"
echo "bytes/s are requests/s times 1 MiB on both sides); ratio = ours : nginx (above 1: ours faster)"
for file in small.bin large.bin; do
  bench_rounds "$( [ $file = small.bin ] && echo 4 KB || echo 1 MB) file: preview server against nginx, 4 workers" req/s \
    "rate http://127.0.0.1:$preview_port/$file" "rate http://127.0.0.1:$nginx_port/$file"
done
