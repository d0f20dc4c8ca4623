"""A stored version file is always a whole file: when a version changed in
the cloud is downloaded again and the download breaks off, or the program is
killed, half-way, the previous whole file stays where the database points,
in a local folder and on a network share."""
import os
import time

import pytest

from test_sync_cycle import SyncDriver, sha256_of, share_copy, storage_downloads

PROJECT = "prj-big-file"
VERSION = PROJECT + "-v1"
FILE_NAME = "Big_File.zap17"
FILE_SIZE = 3 * 1024 * 1024
HALF_WAY = 1024 * 1024


def publish_version(cloud, seed, timestamp):
    """(Re)publishes version 1 of the project with new bytes and a new time,
    so the next cycle downloads it again into the same place."""
    cloud.admin.call("DELETE", "/projects/%s/versions/%s" % (PROJECT, VERSION))
    cloud.admin.call("POST", "/projects/%s/versions" % PROJECT, {
        "version_id": VERSION, "version_number": 1, "commit_message": seed, "creation_timestamp": timestamp,
        "file": {"name": FILE_NAME, "generated": {"size": FILE_SIZE, "seed": seed}}})


@pytest.fixture
def big_file_project(stand_in):
    stand_in.admin.call("POST", "/projects", {"tenant_id": "tenant-acme", "project": {
        "project_id": PROJECT, "name": "Big File", "vendor_id": "siemens", "ide_config_id": "tia-portal-v17",
        "group_id": "grp-south", "versions": [{
            "version_id": VERSION, "version_number": 1, "creation_timestamp": "2024-04-01T08:00:00.000Z",
            "file": {"name": FILE_NAME, "generated": {"size": FILE_SIZE, "seed": "first"}}}]}})
    return stand_in


@pytest.fixture(params=["local folder", "network share"])
def storage(request, big_file_project, tmp_path):
    """A machine syncing the project into a local folder or onto a share, and
    where the version's file lies on this machine's disk."""
    machine = SyncDriver(big_file_project, tmp_path)
    share = None
    if request.param == "network share":
        samba = request.getfixturevalue("samba")
        share = (samba, samba.unc("vyn", "whole-%d-%s" % (os.getpid(), tmp_path.name)))

    def cycle(**kwargs):
        return machine.cycle(share=share, selected_project_ids=[PROJECT], **kwargs)

    def start_cycle():
        return machine.start_cycle(share=share, selected_project_ids=[PROJECT])

    def stored_file(result):
        (version,) = [v for v in result["versions"] if v["version_id"] == VERSION]
        return share_copy(share[0], share, version["location"]) if share else version["location"]

    return machine, cycle, start_cycle, stored_file


def first_stored(storage):
    machine, cycle, _, stored_file = storage
    first = cycle()
    assert first["saved_versions"] == 1, first["log"]
    path = stored_file(first)
    digest = machine.cloud.admin.call("GET", "/versions/%s/digest" % VERSION)["sha256"]
    assert sha256_of(path) == digest
    return first, path, digest


def test_a_download_that_breaks_off_keeps_the_previous_whole_file(storage):
    machine, cycle, _, _ = storage
    first, path, digest = first_stored(storage)
    publish_version(machine.cloud, "second", "2024-05-01T08:00:00.000Z")
    # The first attempt breaks off half-way, the cycle's further attempts fail.
    machine.cloud.admin.add_fault(face="storage_get", drop_after_bytes=HALF_WAY)
    machine.cloud.admin.add_fault(face="storage_get", status=500, count=-1)

    failed = cycle()
    assert "download failed for project 1 of 1" in failed["log"]
    assert failed["versions"] == first["versions"], "the database still points at the first file"
    assert sha256_of(path) == digest
    # A file this small is fetched whole again rather than continued.
    assert sorted(os.listdir(os.path.dirname(path))) == [FILE_NAME], "no partial file stays"

    machine.cloud.admin.clear_faults()
    fetched = cycle()
    assert fetched["saved_versions"] == 1
    assert sha256_of(path) == machine.cloud.admin.call("GET", "/versions/%s/digest" % VERSION)["sha256"]
    assert sorted(os.listdir(os.path.dirname(path))) == [FILE_NAME]


def test_a_program_killed_half_way_leaves_the_previous_whole_file(storage):
    machine, _, start_cycle, _ = storage
    _, path, digest = first_stored(storage)
    publish_version(machine.cloud, "second", "2024-05-01T08:00:00.000Z")
    machine.cloud.admin.add_fault(face="storage_get", stall_after_bytes=HALF_WAY, stall_seconds=0)
    since = machine.cloud.admin.requests()[-1]["seq"]

    process = start_cycle()
    try:
        deadline = time.monotonic() + 30
        while not machine.cloud.admin.requests(face="storage_get", since=since):
            assert time.monotonic() < deadline, "the download never started"
            time.sleep(0.1)
        time.sleep(1.5)  # the first part arrives and is written
        assert process.poll() is None, "the cycle ended before it could be killed"
    finally:
        process.kill()
        process.wait()
    assert sha256_of(path) == digest


@pytest.mark.parametrize("body_bytes", [28, FILE_SIZE + 4096], ids=["cut short", "too long"])
def test_a_body_of_another_length_than_the_version_is_refused_then_downloaded_whole(storage, body_bytes):
    """A storage GET that answers 200 with a whole body of the wrong length
    (a Content-Length to match, so the transfer itself looks sound)."""
    machine, cycle, _, stored_file = storage
    machine.cloud.admin.add_fault(face="storage_get", body_bytes=body_bytes, count=2)

    refused = cycle()
    assert refused["saved_versions"] == 0
    assert [v for v in refused["versions"] if v["version_id"] == VERSION] == [], "the version is not recorded"
    failure = [line for line in refused["log"].splitlines() if "download failed for project 1 of 1" in line]
    assert len(failure) == 1 and "attempts=2" in failure[0], refused["log"]
    assert ("Download ended after 28 of the version's %d bytes" % FILE_SIZE in failure[0] if body_bytes < FILE_SIZE
            else "Download is longer than the version's %d bytes" % FILE_SIZE in failure[0]), failure[0]
    assert "Not updating last_sync_timestamp because one or more downloads failed" in refused["log"]

    fetched = cycle()
    assert fetched["saved_versions"] == 1, fetched["log"]
    path = stored_file(fetched)
    assert sha256_of(path) == machine.cloud.admin.call("GET", "/versions/%s/digest" % VERSION)["sha256"]
    assert sorted(os.listdir(os.path.dirname(path))) == [FILE_NAME], "no partial file stays"


@pytest.mark.parametrize("new_size", [0, HALF_WAY, FILE_SIZE + 1], ids=["emptied", "cut short", "grown"])
def test_a_stored_file_changed_by_hand_is_downloaded_again_by_the_next_cycle(storage, new_size):
    machine, cycle, _, _ = storage
    _, path, digest = first_stored(storage)
    since = machine.cloud.admin.requests()[-1]["seq"]
    os.truncate(path, new_size)

    repaired = cycle()
    assert repaired["saved_versions"] == 1, repaired["log"]
    assert "Stored version file has another size than recorded; downloading it again" in repaired["log"]
    assert len(storage_downloads(machine.cloud, since)) == 1
    assert sha256_of(path) == digest

    untouched = cycle()
    assert untouched["saved_versions"] == 0, "a whole file is not downloaded again"
