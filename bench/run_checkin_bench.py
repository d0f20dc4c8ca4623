#!/usr/bin/python3
"""Check-in of a 1 GiB sandbox against `zip -r -q` plus `curl -T` of the same
tree to the same upload endpoint (the cloud stand-in's presigned part URL,
over TLS), in the same run, so the client is what is measured:

    check-in wall time / (zip + curl wall time)   target <= 1.3
    check-in peak memory                          target <= 64 MiB

A check-in also removes the sandbox; `rm -rf` of a copy of the tree is timed
beside it and a second ratio, against zip + curl + rm, is printed for
reference (removing thousands of files costs much on a busy disk).

The check-in runs in the test driver `project_operations_driver` (a fresh
process: log-in, change detection over the whole sandbox, packing, upload,
completion, unlock, clean-up); its peak resident memory is read from
/usr/bin/time. The tree mixes a few large incompressible files with many
small text files. The best time of ROUNDS rounds counts for each side (the
machine is shared), the highest peak memory.

Usage: bench/run_checkin_bench.py [build dir, default build] [rounds, default 2] [MiB, default 1024]
CHECKIN_BENCH_KEEP=1 keeps the work folder.
"""
import json
import os
import pathlib
import random
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

REPO = pathlib.Path(__file__).resolve().parents[1]
if __name__ == "__main__":
    # What the peers and the stand-in need, as on a fresh machine, before the
    # stand-in's modules are imported.
    subprocess.run(["bash", str(REPO / "scripts" / "setup")], check=True)
sys.path.insert(0, str(REPO))
from tools.cloud_emulator.testing import emulator_process  # noqa: E402

BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build").resolve()
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 2
TOTAL_MIB = int(sys.argv[3]) if len(sys.argv) > 3 else 1024
DRIVER = BUILD / "project_operations_driver"
USER, PASSWORD = "demo@example.com", "Demo-Passw0rd!"
PROJECT = "bench-project"
MIB = 1024 * 1024


def make_tree(root: pathlib.Path, total_mib: int) -> None:
    """Half the bytes in four large random files, the rest in 256 KiB random
    files and 4 KiB text files (a project's source and a few big binaries)."""
    rng = random.Random(7)
    large = total_mib * MIB // 2 // 4
    for i in range(4):
        with open(root / ("big-%d.bin" % i), "wb") as out:
            left = large
            while left:
                out.write(os.urandom(min(left, 8 * MIB)))
                left -= min(left, 8 * MIB)
    rest = total_mib * MIB - 4 * large
    medium = rest // 2 // (256 * 1024)
    for i in range(medium):
        folder = root / "lib" / ("m%02d" % (i % 32))
        folder.mkdir(parents=True, exist_ok=True)
        (folder / ("part-%d.dat" % i)).write_bytes(os.urandom(256 * 1024))
    small = (rest - medium * 256 * 1024) // 4096
    words = [b"PROGRAM", b"END_PROGRAM", b"VAR", b"END_VAR", b"IF", b"THEN", b"ELSE", b"motor", b"speed", b":=", b";"]
    for i in range(small):
        folder = root / "src" / ("s%03d" % (i % 128))
        folder.mkdir(parents=True, exist_ok=True)
        text = b" ".join(rng.choice(words) for _ in range(800))[:4096].ljust(4096, b"\n")
        (folder / ("pou-%d.st" % i)).write_bytes(text)


class Machine:
    def __init__(self, cloud, folder: pathlib.Path):
        self.cloud, self.folder = cloud, folder
        self.home = folder / "home"

    def run(self, *operations):
        description = {"home": str(self.home), "log_dir": str(self.folder / "logs"),
                       "manager": {"api_url": self.cloud.env["SYNC_CLIENT_API_URL"], "username": USER,
                                   "password": PASSWORD, "storage_path": str(self.folder / "store")},
                       "operations": list(operations)}
        done = subprocess.run(["/usr/bin/time", "-f", "%M", str(DRIVER)], input=json.dumps(description),
                              capture_output=True, text=True, env=dict(os.environ, **self.cloud.env), check=True)
        results = json.loads(done.stdout)["results"]
        for outcome in results:
            if not outcome["ok"]:
                raise RuntimeError(outcome["error"])
        peak_kib = int(done.stderr.strip().splitlines()[-1])
        return [outcome["result"] for outcome in results], peak_kib


def add_bench_project(cloud) -> None:
    cloud.admin.call("POST", "/projects", {"tenant_id": "tenant-acme", "project": {
        "project_id": PROJECT, "name": "Bench Project", "vendor_id": "beckhoff", "ide_config_id": "twincat-3.1",
        "versions": [{"version_number": 1, "creation_timestamp": "2024-01-01T00:00:00.000Z",
                      "file": {"name": "Bench.zip", "zip": {"Bench.sln": "solution"}}}]}})


def presigned_upload_url(cloud, file_name: str, size: int) -> str:
    """Opens an upload session as the client does and returns its part URL."""
    username = next(u["username"] for u in cloud.admin.state()["users"] if u["email"] == USER)
    token = cloud.admin.issue_tokens(username)["id_token"]
    query = ("mutation CreateProjectVersion($projectId: String!, $projectVersion: CreateProjectVersionInput!) "
             "{ createProjectVersion(projectId: $projectId, projectVersion: $projectVersion) "
             "{ uploadUrls { partNumber uploadUrl } uploadId projectId versionId } }")
    body = {"query": query, "variables": {"projectId": PROJECT, "projectVersion": {
        "source": "UPLOAD", "fileName": file_name, "parts": 1, "fileSize": size}}}
    request = urllib.request.Request(cloud.url + "/assets/v1/graphql", data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json", "Authorization": "Bearer " + token})
    with urllib.request.urlopen(request, context=ssl.create_default_context(cafile=cloud.ca_file)) as response:
        return json.loads(response.read())["data"]["createProjectVersion"]["uploadUrls"][0]["uploadUrl"]


def first_version_id(cloud) -> str:
    project = next(p for p in cloud.admin.state()["projects"] if p["project_id"] == PROJECT)
    return min(project["versions"], key=lambda version: version["version_number"])["version_id"]


def peer_seconds(cloud, tree: pathlib.Path, work: pathlib.Path) -> float:
    archive = work / "peer.zip"
    archive.unlink(missing_ok=True)
    subprocess.run(["sync"], check=True)
    start = time.monotonic()
    subprocess.run(["zip", "-r", "-q", str(archive), "."], cwd=tree, check=True)
    url = presigned_upload_url(cloud, "peer.zip", archive.stat().st_size)
    subprocess.run(["curl", "-sSf", "-o", "/dev/null", "--cacert", cloud.ca_file, "-T", str(archive), url],
                   check=True)
    seconds = time.monotonic() - start
    archive.unlink()
    return seconds


def removal_seconds(tree: pathlib.Path, work: pathlib.Path) -> float:
    copy = work / "removed"
    shutil.copytree(tree, copy)
    subprocess.run(["sync"], check=True)
    start = time.monotonic()
    subprocess.run(["rm", "-rf", str(copy)], check=True)
    return time.monotonic() - start


def checkin_seconds(cloud, tree: pathlib.Path, work: pathlib.Path, round_number: int):
    """Every round checks out the project's first version (the one-file
    fixture): the newest is by then an earlier round's tree, which the copy
    would leave unchanged, so nothing would be uploaded."""
    machine = Machine(cloud, work / ("machine-%d" % round_number))
    (result,), _ = machine.run({"op": "checkout", "project_id": PROJECT, "version_id": first_version_id(cloud)})
    sandbox = pathlib.Path(result["checkout"]["sandbox_root"])
    shutil.rmtree(sandbox)
    shutil.copytree(tree, sandbox)
    subprocess.run(["sync"], check=True)
    start = time.monotonic()
    (checkin,), peak_kib = machine.run({"op": "checkin", "project_id": PROJECT, "message": "bench"})
    seconds = time.monotonic() - start
    if not checkin["upload"]["upload_completed"]:
        raise RuntimeError("upload not completed: %s" % checkin["upload"]["upload_completion_error"])
    shutil.rmtree(machine.folder)
    return seconds, peak_kib, checkin["upload"]["file_size"]


def main() -> None:
    if not DRIVER.exists():
        subprocess.run(["bash", str(REPO / "scripts" / "build")], env=dict(os.environ, BUILD_DIR=str(BUILD)), check=True)
    work = pathlib.Path(tempfile.mkdtemp(prefix="checkin-bench."))
    try:
        tree = work / "tree"
        tree.mkdir()
        print("preparing a %d MiB tree in %s ..." % (TOTAL_MIB, tree), flush=True)
        make_tree(tree, TOTAL_MIB)
        with emulator_process("--fixture", "demo", "--work-dir", str(work / "cloud")) as cloud:
            add_bench_project(cloud)
            peers, removals, ours, peaks = [], [], [], []
            for round_number in range(1, ROUNDS + 1):
                peers.append(peer_seconds(cloud, tree, work))
                removals.append(removal_seconds(tree, work))
                seconds, peak_kib, size = checkin_seconds(cloud, tree, work, round_number)
                ours.append(seconds)
                peaks.append(peak_kib)
                print("round %d: zip + curl %.2fs | rm -rf %.2fs | check-in %.2fs (archive %.0f MiB) | peak %d KiB"
                      % (round_number, peers[-1], removals[-1], ours[-1], size / MIB, peak_kib), flush=True)
        ratio = min(ours) / min(peers)
        peak_mib = max(peaks) / 1024.0
        with_removal = min(ours) / (min(peers) + min(removals))
        print("check-in / (zip + curl) wall time  %.3f  target <= 1.3  %s" % (ratio, "ok" if ratio <= 1.3 else "MISSED"))
        print("check-in / (zip + curl + rm -rf)   %.3f  (reference)" % with_removal)
        print("check-in peak memory MiB           %.1f  target <= 64   %s" % (peak_mib, "ok" if peak_mib <= 64 else "MISSED"))
    finally:
        if os.environ.get("CHECKIN_BENCH_KEEP") == "1":
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
