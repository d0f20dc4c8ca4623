"""Downloads over a network that drops: a transfer cut near its end goes on
from where it stopped, never splicing two objects; a passing server failure
is retried within the cycle; the bandwidth cap holds at the storage.

Bytes are counted where they are served (the stand-in's transfer counts), so
"only the rest" and the rate are what crossed the wire."""
import hashlib
import time

import pytest

from test_sync_cycle import SyncDriver

MIB = 1024 * 1024
PROJECT = "prj-resume"


def add_project(cloud, size, seed="first"):
    version = PROJECT + "-v1"
    cloud.admin.call("POST", "/projects", {"tenant_id": "tenant-acme", "project": {
        "project_id": PROJECT, "name": "Resume", "vendor_id": "siemens", "ide_config_id": "tia-portal-v17",
        "group_id": "grp-south", "versions": [{
            "version_id": version, "version_number": 1, "creation_timestamp": "2024-04-01T08:00:00.000Z",
            "file": {"name": "Resume.zap17", "generated": {"size": size, "seed": seed}}}]}})
    return version


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        while chunk := handle.read(MIB):
            digest.update(chunk)
    return digest.hexdigest()


def cloud_digest(cloud, version):
    return cloud.admin.call("GET", "/versions/%s/digest" % version)["sha256"]


def stored_path(result, version):
    (stored,) = [v for v in result["versions"] if v["version_id"] == version]
    return stored["location"]


@pytest.fixture
def machine(stand_in, tmp_path):
    return SyncDriver(stand_in, tmp_path)


def test_a_transfer_cut_at_ninety_percent_moves_only_the_rest(machine):
    size = 512 * MIB
    cut = size * 9 // 10
    version = add_project(machine.cloud, size)
    machine.cloud.admin.add_fault(face="storage_get", drop_after_bytes=cut)
    machine.cloud.admin.clear_transfers()

    result = machine.cycle(selected_project_ids=[PROJECT])

    assert result["saved_versions"] == 1, result["log"]
    first, second = machine.cloud.admin.transfers()[version]["requests"]
    assert (first["range"], first["status"], first["bytes"]) == ("", 200, cut)
    # The rest from what reached the client: the cut, less what was still on
    # its way when the connection went.
    kept = int(second["range"][len("bytes="):-1])
    assert cut - MIB <= kept <= cut and second["status"] == 206
    assert second["bytes"] == size - kept, "the second attempt moved only the rest"
    assert sha256_of(stored_path(result, version)) == cloud_digest(machine.cloud, version)
    assert "resumed download for version %s | kept=%d | transferred=%d" % (version, kept, size - kept) in result["log"]


@pytest.mark.parametrize("second_fault", [{"ignore_range": True}, {"change_object": True}],
                         ids=["range ignored", "object changed"])
def test_a_server_without_ranges_or_a_changed_object_gives_a_whole_file(machine, second_fault):
    size = 32 * MIB
    cut = size * 9 // 10
    version = add_project(machine.cloud, size)
    machine.cloud.admin.add_fault(face="storage_get", drop_after_bytes=cut)
    machine.cloud.admin.add_fault(face="storage_get", **second_fault)
    machine.cloud.admin.clear_transfers()

    result = machine.cycle(selected_project_ids=[PROJECT])

    assert result["saved_versions"] == 1, result["log"]
    served = machine.cloud.admin.transfers()[version]
    assert [r["status"] for r in served["requests"]] == [200, 200], "the rest was not served as a part"
    assert served["bytes"] == cut + size
    # Equal to the object as the cloud holds it now: never its first 90 %
    # and another object's last 10 %.
    assert sha256_of(stored_path(result, version)) == cloud_digest(machine.cloud, version)


def test_a_server_failure_is_retried_within_the_cycle(machine):
    version = add_project(machine.cloud, 2 * MIB)
    machine.cloud.admin.add_fault(face="storage_get", status=503)
    since = max([r["seq"] for r in machine.cloud.admin.requests()], default=0)

    result = machine.cycle(selected_project_ids=[PROJECT])

    assert result["saved_versions"] == 1, result["log"]
    statuses = [r["status"] for r in machine.cloud.admin.requests(face="storage_get", since=since)]
    assert statuses == [503, 200]
    assert "retrying download for version %s | attempt 2 of 5 | after 1000 ms" % version in result["log"]
    assert sha256_of(stored_path(result, version)) == cloud_digest(machine.cloud, version)


def test_the_bandwidth_cap_holds_at_the_storage(machine):
    rate = 10 * MIB
    version = add_project(machine.cloud, 400 * MIB)
    machine.manager_settings = {"bandwidth_limit_bytes_per_second": rate}
    machine.cloud.admin.clear_transfers()
    process = machine.start_cycle(selected_project_ids=[PROJECT])
    try:
        deadline = time.monotonic() + 30
        while version not in machine.cloud.admin.transfers():
            assert time.monotonic() < deadline and process.poll() is None, "the download never started"
            time.sleep(0.1)
        time.sleep(2)  # past the start, when the socket buffers fill
        first, started = machine.cloud.admin.transfers()[version]["bytes"], time.monotonic()
        time.sleep(20)
        last, ended = machine.cloud.admin.transfers()[version]["bytes"], time.monotonic()
    finally:
        process.kill()
        process.wait()
    measured = (last - first) / (ended - started)
    assert abs(measured - rate) <= 0.15 * rate, "served %.2f MiB/s under a cap of 10 MiB/s" % (measured / MIB)
