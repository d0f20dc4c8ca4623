"""Whole sync cycles of the project manager against the cloud stand-in, into
local storage: the version policies, versions deleted in the cloud, a second
cycle that has nothing to do, a moved storage folder, a failed download and
a failed project listing.

The manager is driven by the test-only program `sync_cycle_driver`, which
builds a ProjectManager from a JSON description, runs one cycle and prints
what it did (see tests/drivers/sync_cycle_driver.cpp)."""
import hashlib
import json
import os
import pathlib
import subprocess

import pytest

from conftest import ROOT, program

DEMO_USER = "demo@example.com"
DEMO_PASSWORD = "Demo-Passw0rd!"
CONVEYOR = "prj-conveyor-line1"
RULE = "=" * 60


class SyncDriver:
    """One machine: a service home and a storage folder that persist across cycles."""

    def __init__(self, cloud, folder: pathlib.Path):
        self.cloud = cloud
        self.home = folder / "home"
        self.storage = folder / "store"
        self.log_dir = folder / "logs"
        self.runs = 0
        self.manager_settings = {}  # further keys of the driver's "manager" description

    def cycle(self, storage=None, expect_error=False, share=None, timeout=180, **policy):
        """One cycle into the local `storage` (default: this machine's folder), or
        into `share` = (Samba server, UNC path)."""
        description, log_dir = self._description(storage, share, policy)
        done = subprocess.run([program("sync_cycle_driver")], input=json.dumps(description), capture_output=True,
                              text=True, timeout=timeout, env=dict(os.environ, **self.cloud.env))
        assert done.returncode == (1 if expect_error else 0), done.stdout + done.stderr
        result = json.loads(done.stdout)
        result["log"] = (log_dir / "sync_client.log").read_text()
        return result

    def start_cycle(self, storage=None, share=None, **policy):
        """The same cycle as a running process, for a test that stops it."""
        description, _ = self._description(storage, share, policy)
        process = subprocess.Popen([program("sync_cycle_driver")], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, text=True, env=dict(os.environ, **self.cloud.env))
        process.stdin.write(json.dumps(description))
        process.stdin.close()
        return process

    def _description(self, storage, share, policy):
        self.runs += 1
        log_dir = self.log_dir / str(self.runs)
        manager = {"api_url": self.cloud.env["SYNC_CLIENT_API_URL"], "username": DEMO_USER,
                   "password": DEMO_PASSWORD, "storage_path": str(storage or self.storage), **self.manager_settings}
        description = {"home": str(self.home), "log_dir": str(log_dir), "manager": manager,
                       "cycle": {"selected_project_ids": policy.pop("selected_project_ids", None), **policy}}
        if share:
            server, unc = share
            manager.update(storage_type=1, storage_path=unc, network_username=server.user,
                           network_password=server.password)
            description["smb_port"] = server.port
        return description, log_dir


@pytest.fixture
def machine(stand_in, tmp_path):
    return SyncDriver(stand_in, tmp_path)


def cloud_versions():
    """Every version of the demo fixture the demo user can see, as {version id: version}."""
    fixture = json.loads((ROOT / "tools" / "cloud_emulator" / "fixtures" / "demo.json").read_text())
    tenant = next(t for t in fixture["tenants"] if t["tenant_id"] == "tenant-acme")
    versions = {}
    for project in tenant["projects"]:
        for index, version in enumerate(project["versions"]):
            number = version.get("version_number", index + 1)
            version_id = version.get("version_id", "%s-v%d" % (project["project_id"], number))
            versions[version_id] = dict(version, project_id=project["project_id"])
    return versions


def stored(result):
    return {v["version_id"]: v for v in result["versions"]}


def sha256_of(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def storage_downloads(cloud, since):
    return [r for r in cloud.admin.requests(face="storage_get", since=since) if r.get("kind") != "message"]


def last_seq(cloud):
    entries = cloud.admin.requests()
    return entries[-1]["seq"] if entries else 0


def test_all_versions_then_a_second_cycle_downloads_nothing(machine):
    expected = cloud_versions()
    first = machine.cycle()
    assert first["ready"] and first["error"] == ""
    assert first["saved_versions"] == len(expected)
    assert set(stored(first)) == set(expected)
    sample = stored(first)["%s-v2" % CONVEYOR]
    digest = machine.cloud.admin.call("GET", "/versions/%s-v2/digest" % CONVEYOR)["sha256"]
    assert sha256_of(sample["location"]) == digest
    assert pathlib.Path(sample["location"]).relative_to(machine.storage).parts[:2] == ("Conveyor Line 1", "2")
    assert first["last_sync_timestamp"] == max(v["creation_timestamp"] for v in expected.values())
    assert "PROJECT SYNC FINISHED" in first["log"] and "had_failures=False" in first["log"]
    assert first["progress"][-1]["message"] == "Syncing project 6 of 6"

    since = last_seq(machine.cloud)
    second = machine.cycle()
    assert second["saved_versions"] == 0
    assert storage_downloads(machine.cloud, since) == []
    assert second["versions"] == first["versions"]
    assert "skipped_existing=3" in second["log"]


def test_last_n_without_and_with_delete_older(machine):
    first = machine.cycle()
    keep_all = machine.cycle(version_policy="last_n", last_n_versions=1, delete_older_versions=False)
    assert keep_all["saved_versions"] == 0
    assert len(keep_all["versions"]) == len(first["versions"])

    pruned = machine.cycle(version_policy="last_n", last_n_versions=1, delete_older_versions=True)
    assert pruned["saved_versions"] == 0
    kept = stored(pruned)
    assert sorted(v["project_id"] for v in kept.values()) == sorted({v["project_id"] for v in first["versions"]})
    newest_conveyor = max((v for v in first["versions"] if v["project_id"] == CONVEYOR),
                          key=lambda v: v["updated_time"])
    assert newest_conveyor["version_id"] in kept
    for version in first["versions"]:
        assert pathlib.Path(version["location"]).exists() == (version["version_id"] in kept)
    assert not (machine.storage / "Conveyor Line 1" / "1").exists(), "emptied version folders are pruned"
    assert machine.storage.is_dir()
    assert "Delete older versions applied for project 1 of 6 | keep_n=1 | removed_db=2 | removed_files=2" \
        in pruned["log"]


def test_last_n_on_a_fresh_machine_downloads_only_the_newest(machine):
    result = machine.cycle(version_policy="last_n", last_n_versions=2)
    per_project = {}
    for version in cloud_versions().values():
        per_project.setdefault(version["project_id"], []).append(version)
    assert result["saved_versions"] == sum(min(2, len(v)) for v in per_project.values())
    assert "Version policy applied for project 1 of 6 | policy=last_n | before=3 | after=2" in result["log"]


@pytest.mark.parametrize("threshold,valid", [("2024-05-04T09:15:00.000Z", True), ("May 4th", False)])
def test_updated_after_time(machine, threshold, valid):
    result = machine.cycle(version_policy="updated_after_time", updated_after_time_utc=threshold)
    expected = cloud_versions()
    if valid:
        expected = {k: v for k, v in expected.items() if v["creation_timestamp"] >= threshold}
        assert "%s-v2" % CONVEYOR in expected, "a version created exactly at the threshold is chosen"
    else:
        assert ("Invalid updated_after_time_utc for version policy; falling back to all versions: " + threshold
                in result["log"])
    assert set(stored(result)) == set(expected)


def test_a_version_deleted_in_the_cloud_is_removed_locally(machine):
    first = machine.cycle()
    gone = stored(first)["%s-v1" % CONVEYOR]
    machine.cloud.admin.call("DELETE", "/projects/%s/versions/%s-v1" % (CONVEYOR, CONVEYOR))
    second = machine.cycle()
    assert gone["version_id"] not in stored(second)
    assert len(second["versions"]) == len(first["versions"]) - 1
    assert not pathlib.Path(gone["location"]).exists()
    assert "Backend deleted version reconciliation applied for project 1 of 6 | project_id=%s" % CONVEYOR \
        in second["log"]


def test_a_new_storage_folder_gets_the_stored_files_without_downloads(machine, tmp_path):
    first = machine.cycle()
    since = last_seq(machine.cloud)
    moved_to = tmp_path / "moved-store"
    second = machine.cycle(storage=moved_to)
    assert second["saved_versions"] == 0
    assert storage_downloads(machine.cloud, since) == []
    before = stored(first)
    for version_id, version in stored(second).items():
        assert pathlib.Path(version["location"]).relative_to(moved_to)
        assert sha256_of(version["location"]) == sha256_of(before[version_id]["location"])
    assert second["log"].count("Migrated existing version artifact to active storage") == len(before)


def test_stored_files_are_copied_to_a_network_share_without_downloads(machine, samba):
    first = machine.cycle()
    since = last_seq(machine.cloud)
    share = (samba, samba.unc("vyn", "sync-%d" % os.getpid()))
    onto_share = machine.cycle(share=share)
    assert onto_share["error"] == "" and onto_share["saved_versions"] == 0
    assert storage_downloads(machine.cloud, since) == []
    before = stored(first)
    share_root = samba.share_dir("vyn") / ("sync-%d" % os.getpid())
    for version_id, version in stored(onto_share).items():
        assert version["location"].startswith(share[1] + "\\")
        copy = share_root.joinpath(*version["location"][len(share[1]) + 1:].split("\\"))
        assert sha256_of(copy) == sha256_of(before[version_id]["location"])

    again = machine.cycle(share=share)
    assert again["saved_versions"] == 0 and "Migrated existing version artifact" not in again["log"]
    assert storage_downloads(machine.cloud, since) == []


def share_copy(samba, share, location):
    """The file on the Samba server's disk behind a UNC location on `share`."""
    server, unc = share
    assert location.startswith(unc + "\\")
    folder = samba.share_dir("vyn").joinpath(*unc.split("\\")[4:])
    return folder.joinpath(*location[len(unc) + 1:].split("\\"))


def test_a_cycle_into_a_network_share_then_delete_older_there(machine, samba):
    expected = cloud_versions()
    share = (samba, samba.unc("vyn", "direct-%d" % os.getpid()))
    first = machine.cycle(share=share)
    assert first["error"] == "" and first["saved_versions"] == len(expected)
    for version_id, version in stored(first).items():
        digest = machine.cloud.admin.call("GET", "/versions/%s/digest" % version_id)["sha256"]
        assert sha256_of(share_copy(samba, share, version["location"])) == digest
    assert not machine.storage.exists(), "nothing is written to the local folder"

    pruned = machine.cycle(share=share, version_policy="last_n", last_n_versions=1, delete_older_versions=True)
    assert pruned["error"] == "" and pruned["saved_versions"] == 0
    kept = stored(pruned)
    for version in first["versions"]:
        assert share_copy(samba, share, version["location"]).exists() == (version["version_id"] in kept)


def test_a_failed_download_holds_the_checkpoint_and_that_projects_retention(machine):
    first = machine.cycle()
    new_version = machine.cloud.admin.call(
        "POST", "/projects/%s/versions" % CONVEYOR,
        {"version_number": 4, "commit_message": "new", "creation_timestamp": "2024-07-01T08:00:00.000Z",
         "file": {"name": "Conveyor_Line1.zap17", "generated": {"size": 70000}}})["version_id"]
    # More failures than the retries of a passing server failure: the download fails for good.
    machine.cloud.admin.add_fault(face="storage_get", status=500, count=6)
    policy = {"version_policy": "last_n", "last_n_versions": 1, "delete_older_versions": True}

    failed = machine.cycle(**policy)
    assert failed["saved_versions"] == 0
    assert failed["last_sync_timestamp"] == first["last_sync_timestamp"]
    assert "Not updating last_sync_timestamp because one or more downloads failed" in failed["log"]
    assert "had_failures=True" in failed["log"]
    assert ("Skipping delete-older cleanup for project 1 of 6 because this project had download failures."
            in failed["log"])
    conveyor = [v for v in failed["versions"] if v["project_id"] == CONVEYOR]
    assert len(conveyor) == 3, "the failed project keeps its stored versions"
    assert len(failed["versions"]) == 6 + 2, "other projects were cut down to their newest version"

    fetched = machine.cycle(**policy)
    assert fetched["saved_versions"] == 1
    assert [v["version_id"] for v in fetched["versions"] if v["project_id"] == CONVEYOR] == [new_version]
    assert fetched["last_sync_timestamp"] == "2024-07-01T08:00:00.000Z"


def test_a_project_listing_error_ends_the_cycle(machine):
    machine.cloud.admin.add_fault(face="assets_graphql", operation="ReadAllProjects", status=500)
    result = machine.cycle(expect_error=True)
    assert result["error"]
    assert result["saved_versions"] is None
    assert result["versions"] == [] and result["last_sync_timestamp"] == ""
    assert "PROJECT SYNC STARTED" in result["log"]
    assert "PROJECT SYNC FINISHED" not in result["log"] and "saved_versions=" not in result["log"]
