#!/usr/bin/env python3
"""The cost of a resumed download over an uninterrupted one.

One version of MiB (default 512) is synced by the test driver
`sync_cycle_driver` from the cloud stand-in into a fresh local folder, once
uninterrupted and once with the connection cut half-way (a stand-in fault),
so the cycle's second attempt continues from the bytes kept. Reported per
round: both cycles' times (the resumed one less the one pause the retry
waits before its second attempt) and the bytes the stand-in served for each.
The figures: resumed time / uninterrupted time (target <= 1.15) and served
bytes / file size for the resumed cycle (target <= 1.01: only the rest moves
again).

    bench/run_resume_bench.py [build dir] [rounds] [MiB]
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
from tools.cloud_emulator.testing import emulator_process  # noqa: E402

BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build").resolve()
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
SIZE_MIB = int(sys.argv[3]) if len(sys.argv) > 3 else 512
USER, PASSWORD = "demo@example.com", "Demo-Passw0rd!"
PROJECT, VERSION = "bench-resume", "bench-resume-v1"
MIB = 1024 * 1024
RETRY_PAUSE = 1.0  # the first back-off pause of a transient failure


def add_project(cloud):
    cloud.admin.call("POST", "/projects", {"tenant_id": "tenant-acme", "project": {
        "project_id": PROJECT, "name": "Bench Resume", "vendor_id": "siemens", "ide_config_id": "tia-portal-v17",
        "group_id": "grp-south", "versions": [{
            "version_id": VERSION, "version_number": 1, "creation_timestamp": "2024-04-01T08:00:00.000Z",
            "file": {"name": "Bench.zap17", "generated": {"size": SIZE_MIB * MIB, "seed": "bench"}}}]}})


def cycle_seconds(cloud, work: pathlib.Path, name: str) -> tuple[float, int]:
    folder = work / name
    description = {"home": str(folder / "home"), "log_dir": str(folder / "logs"),
                   "manager": {"api_url": cloud.env["SYNC_CLIENT_API_URL"], "username": USER, "password": PASSWORD,
                               "storage_path": str(folder / "store")},
                   "cycle": {"selected_project_ids": [PROJECT]}}
    cloud.admin.clear_transfers()
    started = time.monotonic()
    done = subprocess.run([str(BUILD / "sync_cycle_driver")], input=json.dumps(description), capture_output=True,
                          text=True, timeout=600, env=dict(os.environ, **cloud.env))
    seconds = time.monotonic() - started
    if done.returncode != 0 or json.loads(done.stdout)["saved_versions"] != 1:
        raise RuntimeError("cycle failed: " + done.stdout + done.stderr)
    return seconds, cloud.admin.transfers()[VERSION]["bytes"]


def main() -> int:
    with tempfile.TemporaryDirectory(prefix="resume-bench-") as folder:
        work = pathlib.Path(folder)
        with emulator_process("--fixture", "demo", "--work-dir", str(work / "cloud")) as cloud:
            add_project(cloud)
            whole, resumed, served = [], [], []
            for round_number in range(1, ROUNDS + 1):
                seconds, _ = cycle_seconds(cloud, work, "whole-%d" % round_number)
                whole.append(seconds)
                cloud.admin.add_fault(face="storage_get", drop_after_bytes=SIZE_MIB * MIB // 2)
                seconds, sent = cycle_seconds(cloud, work, "resumed-%d" % round_number)
                resumed.append(seconds - RETRY_PAUSE)
                served.append(sent)
                print("round %d: uninterrupted %.2fs | cut half-way and resumed %.2fs (pause excluded) | served %.3f x"
                      % (round_number, whole[-1], resumed[-1], sent / (SIZE_MIB * MIB)), flush=True)
    time_ratio = min(resumed) / min(whole)
    bytes_ratio = min(served) / (SIZE_MIB * MIB)
    print("resumed / uninterrupted time: %.2f (target <= 1.15)" % time_ratio)
    print("bytes served for the resumed cycle / file size: %.3f (target <= 1.01)" % bytes_ratio)
    return 0 if time_ratio <= 1.15 and bytes_ratio <= 1.01 else 1


if __name__ == "__main__":
    sys.exit(main())
