#!/bin/bash
# The sync cycle's downloads against curl, both fetching the same files from
# nginx on loopback (plain HTTP, sendfile) in the same run, so the client is
# what is measured:
#   1. 1,000 versions of 64 KiB in one cycle  vs  curl --parallel --parallel-max 8
#      targets: cycle <= 1.5 x curl; logged database time <= 1/4 of the cycle
#   2. the next cycle over those 1,000 stored versions, in the same process
#      (as the service runs its scheduled cycles)
#      target: <= 1/10 of the first cycle, nothing downloaded
#   3. one version of 1 GiB  vs  curl
#      targets: >= 0.9 x curl's throughput; peak memory <= 64 MiB
# Each round uses a fresh service home and storage; the best time of ROUNDS
# rounds counts for each side (the machine is shared), the highest peak
# memory.
#
# Usage: bench/run_sync_bench.sh [build dir, default build] [rounds, default 3]
# SYNC_BENCH_KEEP=1 keeps the work folder (files, logs, databases) for a look.
# Needs the bench_sync_cycle target (configure with -DVYN_BUILD_BENCH=ON).
set -euo pipefail

REPO="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$REPO/build}"
ROUNDS="${2:-3}"
DRIVER="$BUILD/bench/bench_sync_cycle"
[ -x "$DRIVER" ] || DRIVER="$BUILD/bench_sync_cycle"
[ -x "$DRIVER" ] || { echo "bench_sync_cycle not built in $BUILD" >&2; exit 2; }

WORK="$(mktemp -d /tmp/sync-bench.XXXXXX)"
NGINX_PID=""
cleanup() {
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
  if [ "${SYNC_BENCH_KEEP:-0}" = 1 ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

PORT="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
BASE="http://127.0.0.1:$PORT"
mkdir -p "$WORK/www/small" "$WORK/www/big" "$WORK/nginx"

echo "preparing files in $WORK ..."
head -c $((64 * 1024 * 1000)) /dev/urandom > "$WORK/blob"
split -b 65536 -d -a 4 "$WORK/blob" "$WORK/www/small/v"
rm "$WORK/blob"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$WORK/www/big/v-big.bin"
# nginx's workers may run as another user.
chmod a+x "$WORK" && chmod -R a+rX "$WORK/www"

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
  server {
    listen 127.0.0.1:$PORT;
    root $WORK/www;
  }
}
CONF
nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" &
NGINX_PID=$!
for _ in $(seq 50); do curl -sf -o /dev/null "$BASE/big/v-big.bin" -r 0-0 && break; sleep 0.1; done

# Manifests (one project each) and curl's URL lists.
python3 - "$WORK" "$BASE" <<'PY'
import json, os, sys
work, base = sys.argv[1], sys.argv[2]
def manifest(name, files, folder):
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
            out.write('url = "%s"\noutput = "%s"\n' % (v["download_url"], v["id"]))
manifest("small", sorted(os.listdir(os.path.join(work, "www", "small"))), "small")
manifest("big", ["v-big.bin"], "big")
PY

now() { date +%s.%N; }
# Seconds curl needs for one URL list into a fresh folder.
curl_seconds() {
  local list="$1" out="$WORK/curl-out"
  rm -rf "$out" && mkdir -p "$out"
  sync  # earlier rounds' dirty pages are written back outside the timed part
  local start; start=$(now)
  (cd "$out" && curl --parallel --parallel-max 8 --no-progress-meter -f -K "$list")
  python3 -c "print($(now) - $start)"
  rm -rf "$out"
}
# The driver's JSON for cycles (default 1) in the given machine folder.
cycle() {
  local manifest="$1" machine="$2" cycles="${3:-1}"
  mkdir -p "$machine/logs"
  sync
  "$DRIVER" "$manifest" "$machine/home" "$machine/store" "$machine/logs/$(date +%s%N)" "$cycles"
}
field() { python3 -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$1" "$2"; }
next_field() { python3 -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]][0])" "$1" "$2"; }
best() { printf '%s\n' "$@" | sort -g | head -1; }

declare -a CURL_SMALL FIRST SECOND DBSHARE
for round in $(seq "$ROUNDS"); do
  machine="$WORK/machine-$round"
  CURL_SMALL+=("$(curl_seconds "$WORK/small.curl")")
  first=$(cycle "$WORK/small.json" "$machine" 2)
  [ "$(field "$first" saved_versions)" = 1000 ] || { echo "first cycle stored $(field "$first" saved_versions)" >&2; exit 1; }
  [ "$(field "$first" stored_bytes)" = $((64 * 1024 * 1000)) ] || { echo "stored files have the wrong size" >&2; exit 1; }
  [ "$(next_field "$first" next_saved_versions)" = 0 ] || { echo "second cycle downloaded again" >&2; exit 1; }
  FIRST+=("$(field "$first" wall_seconds)")
  SECOND+=("$(next_field "$first" next_wall_seconds)")
  DBSHARE+=("$(python3 -c "import json,sys; r=json.loads(sys.argv[1]); print(r['db_seconds'] / r['project_seconds'])" "$first")")
  echo "round $round: curl ${CURL_SMALL[-1]}s | first cycle ${FIRST[-1]}s (db share ${DBSHARE[-1]}) | second cycle ${SECOND[-1]}s"
  [ "${SYNC_BENCH_KEEP:-0}" = 1 ] || rm -rf "$machine"
done

declare -a CURL_BIG BIG_WALL BIG_RSS
for round in $(seq "$ROUNDS"); do
  CURL_BIG+=("$(curl_seconds "$WORK/big.curl")")
  big=$(cycle "$WORK/big.json" "$WORK/machine-big")
  [ "$(field "$big" saved_versions)" = 1 ] || { echo "the 1 GiB version was not stored" >&2; exit 1; }
  [ "$(field "$big" stored_bytes)" = $((1024 * 1024 * 1024)) ] || { echo "the 1 GiB file has the wrong size" >&2; exit 1; }
  BIG_WALL+=("$(field "$big" wall_seconds)")
  BIG_RSS+=("$(field "$big" peak_rss_kib)")
  echo "1 GiB round $round: curl ${CURL_BIG[-1]}s | cycle ${BIG_WALL[-1]}s | peak ${BIG_RSS[-1]} KiB"
  rm -rf "$WORK/machine-big"
done

python3 - "$(best "${CURL_SMALL[@]}")" "$(best "${FIRST[@]}")" "$(best "${SECOND[@]}")" "$(best "${DBSHARE[@]}")" \
  "$(best "${CURL_BIG[@]}")" "$(best "${BIG_WALL[@]}")" "$(printf '%s\n' "${BIG_RSS[@]}" | sort -g | tail -1)" <<'PY'
import sys
curl_small, first, second, db_share, curl_big, big_wall, big_rss = map(float, sys.argv[1:])
gib_mb = 1024.0
rows = [
    ("1,000 x 64 KiB: cycle / curl wall time", first / curl_small, "<= 1.5", first / curl_small <= 1.5),
    ("1,000 x 64 KiB: logged db time / cycle", db_share, "<= 0.25", db_share <= 0.25),
    ("next cycle / first cycle", second / first, "<= 0.10", second / first <= 0.10),
    ("1 GiB: cycle / curl throughput", curl_big / big_wall, ">= 0.9", curl_big / big_wall >= 0.9),
    ("1 GiB: peak memory MiB", big_rss / 1024.0, "<= 64", big_rss / 1024.0 <= 64),
]
print("curl 1,000 x 64 KiB: %.3fs | first cycle %.3fs | next cycle %.3fs" % (curl_small, first, second))
print("curl 1 GiB: %.3fs (%.0f MiB/s) | cycle %.3fs (%.0f MiB/s)" % (curl_big, gib_mb / curl_big, big_wall,
                                                                  gib_mb / big_wall))
for name, value, target, ok in rows:
    print("%-42s %8.3f  target %-7s %s" % (name, value, target, "ok" if ok else "MISSED"))
PY
