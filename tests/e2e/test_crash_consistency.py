"""Crash consistency: sync-service killed with SIGKILL at random moments of a
sync of the demo fixture, restarted each time; afterwards the project
database is intact, every recorded version file is whole, the settings still
read, and a last sync stores every version exactly once. The same for
check-ins: killed at random moments and then checked in again, every change
reaches the cloud as exactly one version.

The test command kills a few times; `scripts/crash-consistency [kills]` runs
the same test with more kills (CRASH_KILLS, 30 by default there)."""
import os
import random
import signal
import sqlite3
import subprocess
import time

import pytest
import yaml

from cli_support import run_cli
from conftest import program
from test_checkin_through_cli import checked_out, edit, versions_of
from test_project_checkout import PALLETIZER, cloud_lock, zip_entries
from test_service_sync import SYNC_RETURNED, Machine, assert_rows_are_whole_files

KILLS = int(os.environ.get("CRASH_KILLS", "4"))


@pytest.fixture(scope="module")
def cloud(deployment_cloud):
    return deployment_cloud


def synced_rows(machine, start_service):
    service = start_service(machine.home, machine.env())
    service.wait_for_log(SYNC_RETURNED, timeout=120)
    assert service.stop(timeout=60) == 0
    return machine.stored_rows()


def test_random_kills_during_syncs_leave_a_consistent_store(service_home, stand_in, start_service, tmp_path):
    reference = Machine(type(service_home)(tmp_path / "reference"), stand_in, tmp_path / "reference-store")
    reference.prepare(sync_all=True)
    expected = {(project, version) for project, version, _location, _size in synced_rows(reference, start_service)}
    assert expected

    machine = Machine(service_home, stand_in, tmp_path)
    machine.prepare(sync_all=True)
    # Slow downloads, so a kill lands inside a sync rather than after it.
    stand_in.admin.add_fault(face="storage_get", count=-1, delay_seconds=0.3)
    chance = random.Random(int(os.environ.get("CRASH_SEED", "0")) or None)
    for _ in range(KILLS):
        service = start_service(machine.home, machine.env())
        service.wait_for_log("Sync client service started on", timeout=30)
        time.sleep(chance.uniform(0.1, 2.5))
        service.process.send_signal(signal.SIGKILL)
        service.process.wait(timeout=30)
    stand_in.admin.reset()

    with sqlite3.connect(machine.home.data_dir / "project_sync.db") as connection:
        assert connection.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
    settings = yaml.safe_load((machine.home.root / "config.yaml").read_text())
    assert settings["username"]
    for _project, _version, location, _size in machine.stored_rows():
        assert ".sync-partial-" not in location
    assert_rows_are_whole_files(stand_in, machine.stored_rows())

    rows = synced_rows(machine, start_service)
    assert {(project, version) for project, version, _location, _size in rows} == expected
    assert len(rows) == len(expected)  # every version stored once
    assert_rows_are_whole_files(stand_in, rows)
    stored_files = [path for path in machine.storage.rglob("*") if path.is_file()]
    assert sorted(map(str, stored_files)) == sorted(location for *_rest, location, _size in rows)


def signed_in_service(machine, start_service):
    service = start_service(machine.home, machine.env())
    service.wait_for_log("skipping sync because no project filter has been applied", timeout=60)
    return service


def finish_checkin(machine):
    """Checks in again after a kill; a check-in the kill did not stop has nothing left to do."""
    done = run_cli(machine.home, "--json", "--checkin-project", PALLETIZER)
    assert done.returncode == 0 or "Project is not checked out: " + PALLETIZER in done.stderr, done.stderr


def test_random_kills_during_checkins_never_upload_a_change_twice(service_home, stand_in, start_service, tmp_path):
    machine = Machine(service_home, stand_in, tmp_path)
    machine.prepare(selected=[])
    # Slow steps, so kills land in every stretch of a check-in, the one
    # between the cloud creating the version and its answer included.
    stand_in.admin.add_fault(face="storage_put", count=-1, delay_seconds=0.3)
    stand_in.admin.add_fault(face="assets_graphql", operation="CompleteProjectVersionMultipartUpload", count=-1,
                             after_serving=True, delay_seconds=0.4)
    stand_in.admin.add_fault(face="assets_graphql", operation="DeleteLock", count=-1, delay_seconds=0.3)
    chance = random.Random(int(os.environ.get("CRASH_SEED", "0")) or None)
    for round_number in range(KILLS):
        service = signed_in_service(machine, start_service)
        sandbox = checked_out(machine, PALLETIZER)
        expected = edit(sandbox, "round %d\n" % round_number)
        count_before = len(versions_of(machine, PALLETIZER))
        checkin = subprocess.Popen([program("sync-cli"), "--checkin-project", PALLETIZER], env=machine.home.env(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(chance.uniform(0.0, 2.0))
        service.process.send_signal(signal.SIGKILL)
        service.process.wait(timeout=30)
        checkin.wait(timeout=30)

        service = signed_in_service(machine, start_service)
        finish_checkin(machine)
        new_versions = versions_of(machine, PALLETIZER)[count_before:]
        assert len(new_versions) == 1, "round %d: %d new versions" % (round_number, len(new_versions))
        assert zip_entries(stand_in.admin.version_content(new_versions[0]["version_id"])) == expected
        assert cloud_lock(stand_in, PALLETIZER) is None and not sandbox.exists()
        assert service.stop(timeout=60) == 0

    uploads = machine.home.data_dir / "uploads"
    assert not uploads.exists() or [p for p in uploads.rglob("*") if p.is_file()] == []
