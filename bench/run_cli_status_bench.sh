#!/usr/bin/env bash
# Whole-process cost of `sync-cli --status` and of `sync-cli status` (which
# asks for the status, settings, selection, policy, sign-in and checkouts)
# beside curl asking the same running sync-service for "/status" with the
# bearer token, alternating them so all see the same machine load; prints
# mean wall times and the ratios (target <= 1.5 each).
#   bench/run_cli_status_bench.sh [ROUNDS (200)]
# Binds the control port 18765: run it in a private network namespace
# (unshare -n) on a shared machine. BUILD_DIR defaults to build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${1:-200}"
build_dir="${BUILD_DIR:-$root/build}"
ninja -C "$build_dir" -j2 sync-service sync-cli sync-log-tool >/dev/null

home="$(mktemp -d /tmp/bench-cli-status-XXXXXX)"
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT

mkdir -p "$home/data"
"$build_dir/sync-log-tool" keygen --public-key "$home/data/logging_public_key.b64" \
  --private-key "$home/support-private.b64" >/dev/null
printf 'sync_interval: 0\n' >"$home/config.yaml"
export SYNC_CLIENT_HOME="$home"
"$build_dir/sync-service" >/dev/null 2>&1 &
service_pid=$!
for _ in $(seq 100); do
  [ -s "$home/data/ipc-token" ] && curl -s -o /dev/null "http://127.0.0.1:18765/status" && break
  sleep 0.1
done
token="$(cat "$home/data/ipc-token")"
curl -sf -H "Authorization: Bearer $token" http://127.0.0.1:18765/status >/dev/null \
  || { echo "the service does not answer /status" >&2; exit 1; }
"$build_dir/sync-cli" --status >/dev/null
"$build_dir/sync-cli" status >/dev/null

/usr/bin/python3 - "$rounds" "$build_dir/sync-cli" "$token" <<'PY'
import subprocess, sys, time
rounds, cli, token = int(sys.argv[1]), sys.argv[2], sys.argv[3]
commands = {
    "sync-cli --status": [cli, "--status"],
    "sync-cli status": [cli, "status"],
    "curl /status": ["curl", "-s", "-H", f"Authorization: Bearer {token}", "http://127.0.0.1:18765/status"],
}
totals = dict.fromkeys(commands, 0.0)
for _ in range(rounds):
    for name, command in commands.items():
        started = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
        totals[name] += time.perf_counter() - started
for name, total in totals.items():
    print(f"{name:18s} {total / rounds * 1000:7.2f} ms per run ({rounds} runs)")
for name in ("sync-cli --status", "sync-cli status"):
    ratio = totals[name] / totals["curl /status"]
    print(f"ratio {name}/curl: {ratio:.2f} (target <= 1.50)")
PY
