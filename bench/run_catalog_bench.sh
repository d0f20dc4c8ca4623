#!/bin/bash
# The filter catalog of an account with 5,000 projects in 200 resource
# groups, served by the cloud stand-in on loopback (plain HTTP):
#   1. the cached catalog (read from the project database)  vs  the fresh one
#      target: cached <= 1/20 of fresh
#   2. the fresh catalog  vs  curl sending the same three GraphQL requests
#      over one connection in the same run (the HTTP exchange alone)
#      target: time outside the exchange (mapping, cleaning, caching)
#      <= 1/4 of the fresh catalog
# The best time of ROUNDS rounds counts for each side (the machine is shared).
#
# Usage: bench/run_catalog_bench.sh [build dir, default build] [rounds, default 5]
# Installs what it needs through scripts/setup; builds bench_filter_catalog.
set -euo pipefail

REPO="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$REPO/build}"
ROUNDS="${2:-5}"
# What the stand-in needs, and the driver, as on a fresh machine.
bash "$REPO/scripts/setup"
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$REPO" -B "$BUILD" -G Ninja -DVYN_BUILD_BENCH=ON -DVYN_BUILD_TESTS=OFF >/dev/null
fi
ninja -C "$BUILD" -j2 bench_filter_catalog >/dev/null
DRIVER="$BUILD/bench/bench_filter_catalog"

WORK="$(mktemp -d /tmp/catalog-bench.XXXXXX)"
STANDIN_PID=""
cleanup() {
  if [ -n "$STANDIN_PID" ]; then kill "$STANDIN_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

python3 "$REPO/bench/catalog_fixture.py" "$WORK/fixture.json"
(cd "$REPO" && exec /usr/bin/python3 -m tools.cloud_emulator --plain-http --port 0 \
  --fixture "$WORK/fixture.json" --env-file "$WORK/env.json") >"$WORK/stand-in.log" 2>&1 &
STANDIN_PID=$!
for _ in $(seq 300); do [ -s "$WORK/env.json" ] && break; sleep 0.1; done
[ -s "$WORK/env.json" ] || { cat "$WORK/stand-in.log" >&2; echo "stand-in did not start" >&2; exit 1; }
BASE="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["CLOUD_EMULATOR_URL"])' "$WORK/env.json")"

result="$("$DRIVER" "$BASE" demo@example.com 'Demo-Passw0rd!' "$WORK/home" "$ROUNDS")"

# One curl run: the three requests one after the other on one connection.
python3 - "$result" "$BASE" "$WORK" <<'PY'
import json, sys
result, base, work = json.loads(sys.argv[1]), sys.argv[2], sys.argv[3]
with open(work + "/curl.cfg", "w") as config:
    for index, request in enumerate(result["requests"]):
        with open("%s/body-%d.json" % (work, index), "w") as body:
            json.dump(request["body"], body)
        if index:
            config.write("next\n")
        config.write('url = "%s%s"\nheader = "Authorization: Bearer %s"\nheader = "Content-Type: application/json"\n'
                     'data-binary = "@%s/body-%d.json"\noutput = "/dev/null"\nfail\nsilent\nshow-error\n'
                     % (base, request["path"], result["token"], work, index))
PY
now() { date +%s.%N; }
best_curl=""
for _ in $(seq "$ROUNDS"); do
  start=$(now)
  curl -K "$WORK/curl.cfg"
  took=$(python3 -c "print($(now) - $start)")
  best_curl=$(python3 -c "print(min(float(x) for x in '$took $best_curl'.split()))")
done

python3 - "$result" "$best_curl" <<'PY'
import json, sys
result, curl = json.loads(sys.argv[1]), float(sys.argv[2])
fresh, cached = result["fresh_seconds"], result["cached_seconds"]
if result["projects"] != 5000 or result["cached_projects"] != 5000:
    sys.exit("catalog held %s projects fresh, %s cached; expected 5000" % (result["projects"], result["cached_projects"]))
outside = max(fresh - curl, 0.0) / fresh
rows = [
    ("cached catalog / fresh catalog", cached / fresh, "<= 0.05", cached / fresh <= 0.05),
    ("fresh catalog time outside HTTP / fresh", outside, "<= 0.25", outside <= 0.25),
]
print("5,000 projects, %d root groups: fresh %.3fs | cached %.3fs | curl (same requests) %.3fs"
      % (result["root_groups"], fresh, cached, curl))
for name, value, target, ok in rows:
    print("%-42s %8.3f  target %-7s %s" % (name, value, target, "ok" if ok else "MISSED"))
PY
