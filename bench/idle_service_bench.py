#!/usr/bin/env python3
"""CPU use of an idle sync-service: interval 30 minutes, its lock event
listener subscribed to the cloud stand-in, after the start-up sync. CPU time
(user + system, all threads) from /proc/<pid>/stat against wall time over
the window; target at most 0.1 % of one core. The peer measured in the same
window is the stand-in process, the other end of the idle subscription.

Usage: bench/idle_service_bench.py [build dir, default build] [seconds, default 60]
Run it in a private network namespace on a shared machine (the control port
is fixed): unshare -n sh -c 'ip link set lo up && bench/idle_service_bench.py'
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO))
from tools.cloud_emulator.testing import AdminClient  # noqa: E402

BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build")
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
TARGET = 0.001
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = pathlib.Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs)


def start_stand_in(work):
    env_file = work / "stand-in.json"
    process = subprocess.Popen([sys.executable, "-m", "tools.cloud_emulator", "--fixture", "demo",
                                "--env-file", str(env_file)], cwd=REPO, stdout=subprocess.DEVNULL)
    while not env_file.exists():
        if process.poll() is not None:
            sys.exit("the stand-in did not start")
        time.sleep(0.05)
    return process, json.loads(env_file.read_text())


def prepare_home(home, cloud_env):
    data = home / "data"
    data.mkdir(parents=True)
    run(str(BUILD / "sync-log-tool"), "keygen", "--public-key", str(data / "logging_public_key.b64"),
        "--private-key", str(home / "private.b64"))
    tokens = AdminClient(cloud_env["CLOUD_EMULATOR_ADMIN_URL"], cloud_env["CLOUD_EMULATOR_CA_FILE"]).issue_tokens(
        "demo@example.com")
    request = {"op": "prepare", "selected_project_ids": ["prj-press-control"],
               "settings": {"username": "demo@example.com", "api_url": cloud_env["SYNC_CLIENT_API_URL"],
                            "local_path": str(home / "store"), "sync_interval": 30},
               "password_auth": {"id_token": tokens["id_token"], "refresh_token": tokens["refresh_token"]}}
    run(str(BUILD / "service_home_driver"), input=json.dumps(request), env=dict(os.environ, **cloud_env,
                                                                                SYNC_CLIENT_HOME=str(home)))


def log_text(home):
    files = sorted((home / "logs").glob("sync_client.log*"))
    if not files:
        return ""
    return run(str(BUILD / "sync-log-tool"), "decrypt", "--private-key", str(home / "private.b64"),
               *map(str, files)).stdout


def wait_for(home, text, timeout=60):
    deadline = time.monotonic() + timeout
    while text not in log_text(home):
        if time.monotonic() > deadline:
            sys.exit("not seen in the service log: " + text)
        time.sleep(0.5)


def main():
    with tempfile.TemporaryDirectory(prefix="idle-service-bench-") as folder:
        work = pathlib.Path(folder)
        stand_in, cloud_env = start_stand_in(work)
        service = None
        try:
            home = work / "home"
            prepare_home(home, cloud_env)
            service = subprocess.Popen([str(BUILD / "sync-service")],
                                       env=dict(os.environ, **cloud_env, SYNC_CLIENT_HOME=str(home)),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(home, "SyncFlow [Backend -> ProjectManager]: sync_now call returned.")
            wait_for(home, "AppSync project lock subscription connected")
            start = time.monotonic()
            service_cpu, peer_cpu = cpu_seconds(service.pid), cpu_seconds(stand_in.pid)
            time.sleep(SECONDS)
            wall = time.monotonic() - start
            service_share = (cpu_seconds(service.pid) - service_cpu) / wall
            peer_share = (cpu_seconds(stand_in.pid) - peer_cpu) / wall
            print(json.dumps({"wall_seconds": round(wall, 1), "service_cpu_share": round(service_share, 6),
                              "stand_in_cpu_share": round(peer_share, 6),
                              "service_vs_stand_in": round(service_share / peer_share, 3) if peer_share else None,
                              "service_vs_target": round(service_share / TARGET, 3)}))
            print("idle service: %.4f %% of one core (target <= 0.1 %%): %s"
                  % (service_share * 100, "met" if service_share <= TARGET else "NOT met"))
        finally:
            if service:
                service.terminate()
                service.wait(timeout=30)
            stand_in.terminate()
            stand_in.wait(timeout=30)


if __name__ == "__main__":
    main()
