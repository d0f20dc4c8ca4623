#!/bin/bash
# The control server under load: wrk against GET /status with the bearer
# token, beside nginx serving a static file of the same size on loopback with
# keep-alive off (one request per connection, as the control server answers),
# under the same wrk command in the same run.
# Then the same wrk run against the service while 1,000 slow clients (one
# header byte per second each, reopened whenever the service closes them:
# tests/support/slow_clients.py) hold connections.
#   targets: requests per second >= 0.8 x nginx's; with the slow clients held
#   >= 0.5 x nginx's unloaded figure; no socket errors, no non-2xx; the
#   service's thread count and resident memory back to idle afterwards
#
# Run it in a private network namespace, since the service binds port 18765:
#   unshare -n sh -c 'ip link set lo up && bench/run_control_server_bench.sh'
# Usage: bench/run_control_server_bench.sh [build dir, default build] [seconds, default 10] [rounds, default 3]
set -euo pipefail

REPO="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$REPO/build}"
SECONDS_PER_RUN="${2:-10}"
ROUNDS="${3:-3}"
WRK=(wrk -t4 -c64 -d"${SECONDS_PER_RUN}s")
SLOW_CLIENTS=1000
bash "$REPO/scripts/setup" >/dev/null  # wrk and nginx (scripts/packages/bench.txt), when missing
for program in sync-service sync-log-tool; do
  [ -x "$BUILD/$program" ] || { echo "$program not built in $BUILD" >&2; exit 2; }
done

WORK="$(mktemp -d /tmp/control-bench.XXXXXX)"
NGINX_PID="" SERVICE_PID="" SLOW_PID=""
cleanup() {
  if [ -n "$SLOW_PID" ]; then kill "$SLOW_PID" 2>/dev/null || true; fi
  if [ -n "$SERVICE_PID" ] && kill "$SERVICE_PID" 2>/dev/null; then wait "$SERVICE_PID" 2>/dev/null || true; fi
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# The service in a private home (with a log key, which it refuses to start without).
export SYNC_CLIENT_HOME="$WORK/home"
mkdir -p "$SYNC_CLIENT_HOME/data"
"$BUILD/sync-log-tool" keygen --public-key "$SYNC_CLIENT_HOME/data/logging_public_key.b64" \
  --private-key "$WORK/support-private.b64" >/dev/null
"$BUILD/sync-service" >"$WORK/service.out" 2>&1 &
SERVICE_PID=$!
for _ in $(seq 100); do [ -s "$SYNC_CLIENT_HOME/data/ipc-token" ] && curl -sf -o /dev/null \
  -H "Authorization: Bearer $(cat "$SYNC_CLIENT_HOME/data/ipc-token")" http://127.0.0.1:18765/status && break; sleep 0.1; done
TOKEN="$(cat "$SYNC_CLIENT_HOME/data/ipc-token")"
STATUS_URL=http://127.0.0.1:18765/status

# nginx serves a file with the bytes of the /status answer.
NGINX_PORT="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
mkdir -p "$WORK/www" "$WORK/nginx"
curl -sf -H "Authorization: Bearer $TOKEN" "$STATUS_URL" >"$WORK/www/status.json"
chmod a+x "$WORK" && chmod -R a+rX "$WORK/www"
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
error_log $WORK/nginx/error.log;
pid $WORK/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  default_type application/json;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server { listen 127.0.0.1:$NGINX_PORT; root $WORK/www; }
}
CONF
nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" &
NGINX_PID=$!
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$NGINX_PORT/status.json" && break; sleep 0.1; done

threads() { awk '/^Threads:/ {print $2}' "/proc/$SERVICE_PID/status"; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$SERVICE_PID/status"; }
# wrk's summary: requests per second, socket errors and non-2xx answers.
rate() { awk '/^Requests\/sec:/ {print $2}' "$1"; }
problems() {
  awk '/Socket errors:/ {gsub(",", ""); n += $4 + $6 + $8 + $10} /Non-2xx/ {n += $NF} END {print n + 0}' "$1"
}

echo "payload: $(wc -c <"$WORK/www/status.json") bytes; wrk ${WRK[*]}"
IDLE_THREADS="$(threads)" IDLE_RSS="$(rss_kib)"
# The machine is shared: the two alternate, and each keeps its best of
# ROUNDS runs, so a burst of other load does not decide the ratio.
best() {  # best <output file> <wrk output files...>
  local out="$1" file best_file="" best_rate=0
  shift
  for file in "$@"; do
    if python3 -c "import sys; sys.exit(0 if float('$(rate "$file")') > float('$best_rate') else 1)"; then
      best_rate="$(rate "$file")" best_file="$file"
    fi
  done
  cp "$best_file" "$out"
}
for round in $(seq "$ROUNDS"); do
  "${WRK[@]}" -H "Authorization: Bearer $TOKEN" "$STATUS_URL" >"$WORK/service.$round.wrk"
  "${WRK[@]}" "http://127.0.0.1:$NGINX_PORT/status.json" >"$WORK/nginx.$round.wrk"
done
best "$WORK/service.wrk" "$WORK"/service.*.wrk
best "$WORK/nginx.wrk" "$WORK"/nginx.*.wrk

python3 "$REPO/tests/support/slow_clients.py" 18765 "$SLOW_CLIENTS" >"$WORK/slow.out" &
SLOW_PID=$!
for _ in $(seq 300); do grep -q ready "$WORK/slow.out" && break; sleep 0.1; done
sleep 1
HELD_THREADS="$(threads)" HELD_RSS="$(rss_kib)"
for round in $(seq "$ROUNDS"); do
  "${WRK[@]}" -H "Authorization: Bearer $TOKEN" "$STATUS_URL" >"$WORK/service-held.$round.wrk"
done
best "$WORK/service-held.wrk" "$WORK"/service-held.*.wrk
kill "$SLOW_PID"
wait "$SLOW_PID" || true
SLOW_PID=""
sleep 2  # the service closes what the slow clients left
AFTER_THREADS="$(threads)" AFTER_RSS="$(rss_kib)"

SERVICE_RATE="$(rate "$WORK/service.wrk")" NGINX_RATE="$(rate "$WORK/nginx.wrk")"
HELD_RATE="$(rate "$WORK/service-held.wrk")"
echo "control server: $SERVICE_RATE requests/s, errors and non-2xx: $(problems "$WORK/service.wrk")"
echo "nginx:          $NGINX_RATE requests/s, errors and non-2xx: $(problems "$WORK/nginx.wrk")"
echo "control server, $SLOW_CLIENTS slow clients held: $HELD_RATE requests/s," \
  "errors and non-2xx: $(problems "$WORK/service-held.wrk"); slow clients $(grep reconnects "$WORK/slow.out" || true)"
python3 -c "print('ratio control server / nginx: %.2f (target >= 0.8)' % ($SERVICE_RATE / $NGINX_RATE))"
python3 -c "print('ratio control server with slow clients / nginx: %.2f (target >= 0.5)' % ($HELD_RATE / $NGINX_RATE))"
echo "service threads: idle $IDLE_THREADS, slow clients held $HELD_THREADS, after $AFTER_THREADS"
echo "resident memory: idle ${IDLE_RSS} KiB, slow clients held ${HELD_RSS} KiB, after ${AFTER_RSS} KiB"
