"""Stored files that belong to one project: the real sync-service, driven by
sync-cli, against the stand-in. Two projects of one name whose version 1 has
one file name each keep a file of their own bytes, in a local folder and on a
share, whichever is synced first and after restarts; a store in which both
rows record one file is repaired by the next cycle; a project the cloud lists
twice is downloaded once; opening two versions of a share without version ids
gives each its own bytes."""
import json
import os
import pathlib
import sqlite3

import pytest

import samba_server
from cli_support import run_cli
from test_service_sync import PRESS, SYNC_RETURNED, Machine
from test_sync_cycle import share_copy

TWINS = ("prj-twin-a", "prj-twin-b")
FILE_NAME = "Twin_Line.zap17"


def version_of(project_id):
    return project_id + "-v1"


def other(project_id):
    return TWINS[1 - TWINS.index(project_id)]


@pytest.fixture(scope="module")
def cloud(deployment_cloud):
    return deployment_cloud


@pytest.fixture(scope="module")
def share():
    """Samba on port 445 of this test run's own loopback, where the service looks."""
    available, reason = samba_server.smbd_available()
    if not available:
        pytest.skip(reason)
    with samba_server.SambaServer(port=445) as server:
        yield server


@pytest.fixture
def twins(stand_in):
    for project_id in TWINS:
        stand_in.admin.call("POST", "/projects", {"tenant_id": "tenant-acme", "project": {
            "project_id": project_id, "name": "Twin Line", "vendor_id": "siemens", "ide_config_id": "tia-portal-v17",
            "group_id": "grp-south", "versions": [{
                "version_id": version_of(project_id), "version_number": 1,
                "creation_timestamp": "2024-04-01T08:00:00.000Z",
                "file": {"name": FILE_NAME, "generated": {"size": 40000, "seed": project_id}}}]}})
    return stand_in


class Store:
    """Where the service stores versions: a local folder, or a folder on the share."""

    def __init__(self, machine, server=None, unc=None):
        self.machine, self.server, self.unc = machine, server, unc

    def settings(self):
        if not self.server:
            return {}
        return {"storage_type": 1, "network_path": self.unc, "network_username": self.server.user,
                "network_password": self.server.password}

    def file_of(self, location):
        """The file on this machine's disk behind a stored location."""
        return share_copy(self.server, (self.server, self.unc), location) if self.server else pathlib.Path(location)


@pytest.fixture(params=["local folder", "network share"])
def store(request, service_home, twins, tmp_path):
    machine = Machine(service_home, twins, tmp_path)
    if request.param == "local folder":
        return Store(machine)
    server = request.getfixturevalue("share")
    return Store(machine, server, server.unc("vyn", "twins-%d-%s" % (os.getpid(), tmp_path.name)))


def sync(store, start_service, selected):
    """Starts the service with `selected` and waits for its start-up sync."""
    machine = store.machine
    machine.prepare(selected=selected, settings=store.settings())
    service = start_service(machine.home, machine.env())
    service.wait_for_log(SYNC_RETURNED, timeout=90)
    return service


def cli_json(machine, *arguments):
    done = run_cli(machine.home, "--json", *arguments)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def checked_out_bytes(machine, project_id):
    """The version file in a fresh checkout of the project; the checkout is discarded."""
    checkout = cli_json(machine, "--lock-project", project_id)["project_checkout"]["checkout"]
    content = (pathlib.Path(checkout["sandbox_root"]) / FILE_NAME).read_bytes()
    cli_json(machine, "--discard-checkout", project_id)
    return content


def twin_locations(store):
    return {row[0]: row[2] for row in store.machine.stored_rows() if row[0] in TWINS}


def assert_each_twin_has_its_own_file(store):
    locations = twin_locations(store)
    assert sorted(locations) == list(TWINS)
    assert len(set(locations.values())) == 2, locations
    for project_id, location in locations.items():
        content = store.machine.cloud.admin.version_content(version_of(project_id))
        assert store.file_of(location).read_bytes() == content, project_id
        assert checked_out_bytes(store.machine, project_id) == content, project_id


def twin_downloads(cloud):
    return [r for r in cloud.admin.requests(face="storage_get") if FILE_NAME in r["path"]]


@pytest.mark.parametrize("first", TWINS)
def test_each_namesake_keeps_its_own_file_synced_in_either_order_and_after_restarts(store, start_service, first):
    sync(store, start_service, [first]).stop()
    service = sync(store, start_service, [first, other(first)])
    assert_each_twin_has_its_own_file(store)
    locations = twin_locations(store)
    assert "(%s)" % version_of(other(first)) in locations[other(first)], "the later one gets a folder of its own"
    downloads = len(twin_downloads(store.machine.cloud))
    assert service.stop() == 0

    sync(store, start_service, [other(first), first])
    assert twin_locations(store) == locations
    assert len(twin_downloads(store.machine.cloud)) == downloads, "nothing downloaded again"
    assert_each_twin_has_its_own_file(store)


def test_a_store_where_both_namesakes_record_one_file_is_repaired_by_the_next_cycle(store, start_service):
    sync(store, start_service, list(TWINS)).stop()
    locations = twin_locations(store)
    kept, moved = (locations[project_id] for project_id in TWINS)
    # As a store written before namesakes were kept apart: one file, the
    # second project's bytes, both rows pointing at it.
    store.file_of(kept).write_bytes(store.file_of(moved).read_bytes())
    store.file_of(moved).unlink()
    with sqlite3.connect(store.machine.home.data_dir / "project_sync.db") as connection:
        connection.execute("UPDATE versions SET location = ? WHERE version_id = ?", (kept, version_of(TWINS[1])))

    sync(store, start_service, list(TWINS))
    assert "was recorded for more than one version" in store.machine.home.log_text()
    assert_each_twin_has_its_own_file(store)


def test_a_checkout_beside_a_cycle_storing_its_namesake_gets_a_file_of_its_own(store, start_service):
    first, second = TWINS
    # The cycle's download of the first project's version is held up; the
    # checkout stores the second project's version meanwhile.
    store.machine.cloud.admin.add_fault(face="storage_get", delay_seconds=4)
    machine = store.machine
    machine.prepare(selected=[first], settings=store.settings())
    service = start_service(machine.home, machine.env())
    service.wait_for_log("queued download for project 1 of 1", timeout=60)
    assert checked_out_bytes(machine, second) == machine.cloud.admin.version_content(version_of(second))
    service.wait_for_log(SYNC_RETURNED, timeout=60)
    assert_each_twin_has_its_own_file(store)


def test_a_project_listed_twice_is_downloaded_once(twins, service_home, start_service, tmp_path):
    store = Store(Machine(service_home, twins, tmp_path))
    twins.admin.call("POST", "/settings", {"projects_listed_twice": [TWINS[0]]})
    sync(store, start_service, [TWINS[0]])
    assert len(twin_downloads(twins)) == 1
    assert [path.name for path in store.machine.storage.rglob("*") if path.is_file()] == [FILE_NAME]
    assert "Project %s is listed more than once; syncing it once" % TWINS[0] in store.machine.home.log_text()


def test_opening_two_versions_without_version_ids_gives_each_its_own_bytes(share, service_home, stand_in, tmp_path,
                                                                           start_service):
    store = Store(Machine(service_home, stand_in, tmp_path), share, share.unc("vyn", "open-%d" % os.getpid()))
    sync(store, start_service, [PRESS])
    locations = {row[1]: row[2] for row in store.machine.stored_rows()}
    for version_id in ("prj-press-control-v1", "prj-press-control-v2", "prj-press-control-v1"):
        opened = cli_json(store.machine, "--open-path-project", PRESS, "--fallback-path",
                          locations[version_id])["open_path"]
        assert pathlib.Path(opened["path"]).read_bytes() == stand_in.admin.version_content(version_id), version_id

    elsewhere = locations["prj-press-control-v1"].replace("\\vyn\\", "\\other\\", 1)
    done = run_cli(store.machine.home, "--open-path-project", PRESS, "--fallback-path", elsewhere)
    assert done.returncode == 1
    assert "SMB location does not belong to this configured share" in done.stderr
