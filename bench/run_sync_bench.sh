#!/bin/bash
# The sync cycle against its peers, measured in the same run: curl fetching
# the same URLs into the same folder layout, and find listing the same store.
# nginx on loopback serves the files (sendfile), so the client is what is
# measured; the driver logs sealed records with the encrypted logger, as the
# service does.
#   1. 1,000 versions of 64 KiB in one project, plain HTTP  vs  curl --parallel --parallel-max 8
#      targets: cycle <= 1.5 x curl; logged database time <= 1/4 of the cycle
#   2. the next cycle over those 1,000 stored versions, in the same process
#      (as the service runs its scheduled cycles)
#      target: <= 1/10 of the first cycle, nothing downloaded
#   3. the same 1,000 versions over TLS (a test certificate; curl and the
#      driver trust the same CA), where connection and session reuse decide
#      target: cycle <= 1.0 x curl
#   4. 1,000 projects of 100 versions of 4 KiB (100,000 files)  vs  curl, then
#      the next cycle  vs  find STORE -type f -printf '%s\n' over its store
#      targets: first cycle <= 1.2 x curl; next cycle <= 1.5 x find;
#      peak memory <= 64 MiB; the per-project cost over the peer is printed
#   5. one version of 1 GiB  vs  curl
#      targets: >= 0.9 x curl's throughput; peak memory <= 64 MiB
# Each round uses a fresh service home and storage; the best time of the
# rounds counts for each side (the machine is shared), the highest peak
# memory.
#
# Usage: bench/run_sync_bench.sh [build dir, default build] [rounds, default 3] [scale rounds, default 1]
# SYNC_BENCH_KEEP=1 keeps the work folder (files, logs, databases) for a look;
# SYNC_BENCH_SCALE_PROJECTS=<n> runs the scale case with n projects instead of 1,000.
# Installs what it needs through scripts/setup; builds bench_sync_cycle.
set -euo pipefail

REPO="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$REPO/build}"
ROUNDS="${2:-3}"
SCALE_ROUNDS="${3:-1}"
bash "$REPO/scripts/setup"
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$REPO" -B "$BUILD" -G Ninja -DVYN_BUILD_BENCH=ON -DVYN_BUILD_TESTS=OFF >/dev/null
fi
ninja -C "$BUILD" -j2 bench_sync_cycle >/dev/null
DRIVER="$BUILD/bench/bench_sync_cycle"

WORK="$(mktemp -d /tmp/sync-bench.XXXXXX)"
NGINX_PID=""
cleanup() {
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; fi
  if [ "${SYNC_BENCH_KEEP:-0}" = 1 ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
PORT="$(free_port)"
TLS_PORT="$(free_port)"
TLS_HOST="storage.bench.test"
BASE="http://127.0.0.1:$PORT"
TLS_BASE="https://$TLS_HOST"
mkdir -p "$WORK/www/small" "$WORK/www/big" "$WORK/nginx"

echo "preparing files in $WORK ..."
head -c $((64 * 1024 * 1000)) /dev/urandom > "$WORK/blob"
split -b 65536 -d -a 4 "$WORK/blob" "$WORK/www/small/v"
rm "$WORK/blob"
head -c 4096 /dev/urandom > "$WORK/www/four-kib.bin"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$WORK/www/big/v-big.bin"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=$TLS_HOST" -addext "subjectAltName=DNS:$TLS_HOST" \
  -keyout "$WORK/nginx/key.pem" -out "$WORK/nginx/cert.pem" 2>/dev/null
# nginx's workers may run as another user.
chmod a+x "$WORK" && chmod -R a+rX "$WORK/www"

# /many/<project>/<file> all serve one 4 KiB file: 100,000 distinct URLs
# without 100,000 files to prepare.
cat > "$WORK/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
error_log $WORK/nginx/error.log;
pid $WORK/nginx/nginx.pid;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  ssl_session_cache shared:bench:10m;
  server {
    listen 127.0.0.1:$PORT;
    listen 127.0.0.1:$TLS_PORT ssl;
    ssl_certificate $WORK/nginx/cert.pem;
    ssl_certificate_key $WORK/nginx/key.pem;
    root $WORK/www;
    location /many/ { rewrite ^ /four-kib.bin break; }
  }
}
CONF
nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" &
NGINX_PID=$!
for _ in $(seq 50); do curl -sf -o /dev/null "$BASE/four-kib.bin" && break; sleep 0.1; done

# Manifests and curl's URL lists; curl writes the layout the local storage
# uses (<store>/<project>/<version>/<file>).
SCALE_PROJECTS="${SYNC_BENCH_SCALE_PROJECTS:-1000}"
python3 - "$WORK" "$BASE" "$TLS_BASE" "$SCALE_PROJECTS" <<'PY'
import json, os, sys
work, base, tls_base = sys.argv[1:4]
scale_projects = int(sys.argv[4])
def manifest(name, files, folder, base):
    versions = [{"id": "%s-%s" % (name, f), "version": str(i + 1), "file_name": f + ".bin",
                 "file_size": os.path.getsize(os.path.join(work, "www", folder, f)),
                 "download_url": "%s/%s/%s" % (base, folder, f),
                 "updated_time": "2024-01-01T00:00:%02d.%06dZ" % (i // 1000000, i % 1000000)}
                for i, f in enumerate(files)]
    project = {"id": name, "name": name, "updated_time": "2024-01-01T00:00:00Z", "versions": versions}
    with open(os.path.join(work, name + ".json"), "w") as out:
        json.dump({"projects": [project]}, out)
    with open(os.path.join(work, name + ".curl"), "w") as out:
        for v in versions:
            out.write('url = "%s"\noutput = "%s/%s/%s"\n' % (v["download_url"], name, v["version"], v["file_name"]))
small = sorted(os.listdir(os.path.join(work, "www", "small")))
manifest("small", small, "small", base)
manifest("tls", small, "small", tls_base)
manifest("big", ["v-big.bin"], "big", base)
projects, versions = scale_projects, 100
with open(os.path.join(work, "scale.json"), "w") as out:
    json.dump({"generated": {"projects": projects, "versions": versions, "file_size": 4096,
                             "base_url": base + "/many"}}, out)
with open(os.path.join(work, "scale.curl"), "w") as out:
    for i in range(1, projects + 1):
        for j in range(1, versions + 1):
            out.write('url = "%s/many/p%d/v%d.bin"\noutput = "Project %d/%d/v%d.bin"\n' % (base, i, j, i, j, j))
PY

CURL_TLS=(--cacert "$WORK/nginx/cert.pem" --connect-to "$TLS_HOST:443:127.0.0.1:$TLS_PORT")
DRIVER_TLS=(env SSL_CERT_FILE="$WORK/nginx/cert.pem" SYNC_CLIENT_CONNECT_TO="$TLS_HOST:443:127.0.0.1:$TLS_PORT")

now() { date +%s.%N; }
# Seconds curl needs for one URL list into a fresh folder (extra curl options after the list).
curl_seconds() {
  local list="$1" out="$WORK/curl-out"
  shift
  rm -rf "$out" && mkdir -p "$out"
  sync  # earlier rounds' dirty pages are written back outside the timed part
  local start; start=$(now)
  (cd "$out" && curl --parallel --parallel-max 8 --no-progress-meter --create-dirs -f "$@" -K "$list")
  python3 -c "print($(now) - $start)"
  rm -rf "$out"
}
# Seconds find needs to list every file of a store with its size.
find_seconds() {
  local start; start=$(now)
  find "$1" -type f -printf '%s\n' > /dev/null
  python3 -c "print($(now) - $start)"
}
# The driver's JSON for cycles (default 1) in the given machine folder; a
# command prefix (environment) may follow.
cycle() {
  local manifest="$1" machine="$2" cycles="${3:-1}"
  shift 3 || shift $#
  mkdir -p "$machine/logs"
  sync
  "$@" "$DRIVER" "$manifest" "$machine/home" "$machine/store" "$machine/logs/$(date +%s%N)" "$cycles"
}
field() { python3 -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$1" "$2"; }
next_field() { python3 -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]][0])" "$1" "$2"; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
highest() { printf '%s\n' "$@" | sort -g | tail -1; }
expect() { [ "$1" = "$2" ] || { echo "$3: $1, expected $2" >&2; exit 1; }; }

declare -a CURL_SMALL FIRST SECOND DBSHARE CURL_TLS_S TLS_FIRST
for round in $(seq "$ROUNDS"); do
  machine="$WORK/machine-$round"
  CURL_SMALL+=("$(curl_seconds "$WORK/small.curl")")
  first=$(cycle "$WORK/small.json" "$machine" 2)
  expect "$(field "$first" saved_versions)" 1000 "first cycle stored"
  expect "$(field "$first" stored_bytes)" $((64 * 1024 * 1000)) "stored bytes"
  expect "$(next_field "$first" next_saved_versions)" 0 "second cycle downloaded"
  FIRST+=("$(field "$first" wall_seconds)")
  SECOND+=("$(next_field "$first" next_wall_seconds)")
  DBSHARE+=("$(python3 -c "import json,sys; r=json.loads(sys.argv[1]); print(r['db_seconds'] / r['project_seconds'])" "$first")")
  CURL_TLS_S+=("$(curl_seconds "$WORK/tls.curl" "${CURL_TLS[@]}")")
  tls=$(cycle "$WORK/tls.json" "$machine-tls" 1 "${DRIVER_TLS[@]}")
  expect "$(field "$tls" saved_versions)" 1000 "TLS cycle stored"
  TLS_FIRST+=("$(field "$tls" wall_seconds)")
  echo "round $round: curl ${CURL_SMALL[-1]}s | first cycle ${FIRST[-1]}s (db share ${DBSHARE[-1]}) |" \
    "second cycle ${SECOND[-1]}s | TLS: curl ${CURL_TLS_S[-1]}s, cycle ${TLS_FIRST[-1]}s"
  [ "${SYNC_BENCH_KEEP:-0}" = 1 ] || rm -rf "$machine" "$machine-tls"
done

declare -a CURL_SCALE SCALE_FIRST SCALE_NEXT FIND_SCALE SCALE_RSS
for round in $(seq "$SCALE_ROUNDS"); do
  machine="$WORK/machine-scale-$round"
  CURL_SCALE+=("$(curl_seconds "$WORK/scale.curl")")
  scale=$(cycle "$WORK/scale.json" "$machine" 2)
  expect "$(field "$scale" saved_versions)" $((SCALE_PROJECTS * 100)) "scale cycle stored"
  expect "$(field "$scale" stored_bytes)" $((4096 * 100 * SCALE_PROJECTS)) "scale stored bytes"
  expect "$(next_field "$scale" next_saved_versions)" 0 "next scale cycle downloaded"
  SCALE_FIRST+=("$(field "$scale" wall_seconds)")
  SCALE_NEXT+=("$(next_field "$scale" next_wall_seconds)")
  SCALE_RSS+=("$(field "$scale" peak_rss_kib)")
  FIND_SCALE+=("$(find_seconds "$machine/store")")
  echo "scale round $round: curl ${CURL_SCALE[-1]}s | first cycle ${SCALE_FIRST[-1]}s |" \
    "find ${FIND_SCALE[-1]}s | next cycle ${SCALE_NEXT[-1]}s | peak ${SCALE_RSS[-1]} KiB"
  [ "${SYNC_BENCH_KEEP:-0}" = 1 ] || rm -rf "$machine"
done

declare -a CURL_BIG BIG_WALL BIG_RSS
for round in $(seq "$ROUNDS"); do
  CURL_BIG+=("$(curl_seconds "$WORK/big.curl")")
  big=$(cycle "$WORK/big.json" "$WORK/machine-big")
  expect "$(field "$big" saved_versions)" 1 "1 GiB versions stored"
  expect "$(field "$big" stored_bytes)" $((1024 * 1024 * 1024)) "1 GiB stored bytes"
  BIG_WALL+=("$(field "$big" wall_seconds)")
  BIG_RSS+=("$(field "$big" peak_rss_kib)")
  echo "1 GiB round $round: curl ${CURL_BIG[-1]}s | cycle ${BIG_WALL[-1]}s | peak ${BIG_RSS[-1]} KiB"
  rm -rf "$WORK/machine-big"
done

python3 - "$(best "${CURL_SMALL[@]}")" "$(best "${FIRST[@]}")" "$(best "${SECOND[@]}")" "$(best "${DBSHARE[@]}")" \
  "$(best "${CURL_TLS_S[@]}")" "$(best "${TLS_FIRST[@]}")" \
  "$(best "${CURL_SCALE[@]}")" "$(best "${SCALE_FIRST[@]}")" "$(best "${FIND_SCALE[@]}")" \
  "$(best "${SCALE_NEXT[@]}")" "$(highest "${SCALE_RSS[@]}")" \
  "$(best "${CURL_BIG[@]}")" "$(best "${BIG_WALL[@]}")" "$(highest "${BIG_RSS[@]}")" "$SCALE_PROJECTS" <<'PY'
import sys
(curl_small, first, second, db_share, curl_tls, tls_first, curl_scale, scale_first, find_scale, scale_next,
 scale_rss, curl_big, big_wall, big_rss, projects) = map(float, sys.argv[1:])
rows = [
    ("1,000 x 64 KiB: cycle / curl wall time", first / curl_small, "<= 1.5", first / curl_small <= 1.5),
    ("1,000 x 64 KiB: logged db time / cycle", db_share, "<= 0.25", db_share <= 0.25),
    ("next cycle / first cycle", second / first, "<= 0.10", second / first <= 0.10),
    ("1,000 x 64 KiB over TLS: cycle / curl", tls_first / curl_tls, "<= 1.0", tls_first / curl_tls <= 1.0),
    ("%d x 100 x 4 KiB: first cycle / curl" % projects, scale_first / curl_scale, "<= 1.2", scale_first / curl_scale <= 1.2),
    ("%d x 100 x 4 KiB: next cycle / find" % projects, scale_next / find_scale, "<= 1.5", scale_next / find_scale <= 1.5),
    ("%d x 100 x 4 KiB: peak memory MiB" % projects, scale_rss / 1024.0, "<= 64", scale_rss / 1024.0 <= 64),
    ("1 GiB: cycle / curl throughput", curl_big / big_wall, ">= 0.9", curl_big / big_wall >= 0.9),
    ("1 GiB: peak memory MiB", big_rss / 1024.0, "<= 64", big_rss / 1024.0 <= 64),
]
print("curl 1,000 x 64 KiB: %.3fs | first cycle %.3fs | next cycle %.3fs" % (curl_small, first, second))
print("TLS: curl %.3fs | cycle %.3fs" % (curl_tls, tls_first))
print("%d projects x 100 versions: curl %.3fs | first cycle %.3fs | find %.3fs | next cycle %.3fs" %
      (projects, curl_scale, scale_first, find_scale, scale_next))
print("per-project cost over the peer: first cycle %.2f ms | next cycle %.2f ms" %
      ((scale_first - curl_scale) / projects * 1000, (scale_next - find_scale) / projects * 1000))
print("curl 1 GiB: %.3fs (%.0f MiB/s) | cycle %.3fs (%.0f MiB/s)" % (curl_big, 1024.0 / curl_big, big_wall,
                                                                  1024.0 / big_wall))
for name, value, target, ok in rows:
    print("%-42s %8.3f  target %-7s %s" % (name, value, target, "ok" if ok else "MISSED"))
PY
