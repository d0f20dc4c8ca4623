#!/usr/bin/env bash
# Streamed download benchmark: nginx serves a 1 GiB file over TLS on
# loopback at a presigned-style URL; bench_download fetches it with the API
# manager's download_stream into a file and with curl -o, and prints the
# ratio and the growth of its peak memory.
#   bench/run_download_bench.sh [SIZE_MIB (1024)] [RUNS (3)]
# BUILD_DIR (default build, as scripts/build makes it) is configured with
# benchmarks on if it does not exist yet.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
size_mib="${1:-1024}"
runs="${2:-3}"
build_dir="${BUILD_DIR:-$root/build}"
bash "$root/scripts/setup"

if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DVYN_BUILD_BENCH=ON -DVYN_BUILD_TESTS=OFF >/dev/null
fi
ninja -C "$build_dir" -j2 bench_download >/dev/null

work="$(mktemp -d /tmp/bench-download-XXXXXX)"
chmod 755 "$work"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

host="storage.bench.test"
mkdir -p "$work/www/objects" "$work/out"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=$host" -addext "subjectAltName=DNS:$host" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
truncate -s "${size_mib}M" "$work/www/objects/version.zip"
port="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
error_log $work/error.log;
pid $work/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $work/www;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" -g "daemon off;" &
nginx_pid=$!
sleep 0.5

url="https://$host/objects/version.zip?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Expires=3600&X-Amz-Signature=0123abcd"
SSL_CERT_FILE="$work/cert.pem" SYNC_CLIENT_CONNECT_TO=":443:127.0.0.1:$port" \
  "$build_dir/bench/bench_download" "$url" "$work/out" "$runs"
