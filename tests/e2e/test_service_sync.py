"""The service syncs by itself: the real sync-service process in a private
SYNC_CLIENT_HOME, against the cloud stand-in serving this build's production
deployment names. The settings and saved tokens are written through the
real settings store by the test-only program `service_home_driver`."""
import datetime
import hashlib
import json
import os
import pathlib
import sqlite3
import subprocess
import time

import pytest

from conftest import program

DEMO_USER = "demo@example.com"
DEMO_PASSWORD = "Demo-Passw0rd!"
CONVEYOR = "prj-conveyor-line1"
PRESS = "prj-press-control"
SYNC_RETURNED = "SyncFlow [Backend -> ProjectManager]: sync_now call returned."


@pytest.fixture(scope="module")
def cloud(deployment_cloud):
    return deployment_cloud


class Machine:
    """One service home with its storage folder, prepared through the settings store."""

    def __init__(self, home, cloud, tmp_path):
        self.home = home
        self.cloud = cloud
        self.storage = tmp_path / "store"
        self.api_url = cloud.env["SYNC_CLIENT_API_URL"]

    def env(self, **extra):
        return self.home.env(**self.cloud.env, SYNC_CLIENT_BRAND="standard", **extra)

    def drive(self, request):
        done = subprocess.run([program("service_home_driver")], input=json.dumps(request), capture_output=True,
                              text=True, env=self.env(), timeout=60)
        outcome = json.loads(done.stdout)
        assert outcome["ok"], outcome
        return outcome["result"]

    def prepare(self, sync_interval=30, selected=(), sync_all=False, **extra):
        settings = {"username": DEMO_USER, "password": DEMO_PASSWORD, "api_url": self.api_url,
                    "local_path": str(self.storage), "sync_interval": sync_interval}
        settings.update(extra.pop("settings", {}))
        self.drive({"op": "prepare", "settings": settings, "selected_project_ids": list(selected),
                    "sync_all_projects": sync_all, **extra})

    def stored_rows(self):
        database = self.home.data_dir / "project_sync.db"
        with sqlite3.connect(database) as connection:
            return connection.execute("SELECT project_id, version_id, location, file_size FROM versions").fetchall()


@pytest.fixture
def machine(service_home, stand_in, tmp_path, deployment):
    # Refreshed tokens are kept only when they are the configured pool's.
    stand_in.admin.settings(user_pool_id=deployment["user_pool_id"])
    return Machine(service_home, stand_in, tmp_path)


def wait_until(condition, timeout=30.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


def cloud_digest(cloud, version_id):
    return cloud.admin.call("GET", "/versions/%s/digest" % version_id)


def assert_rows_are_whole_files(cloud, rows):
    for _project, version_id, location, size in rows:
        content = pathlib.Path(location).read_bytes()
        digest = cloud_digest(cloud, version_id)
        assert (len(content), hashlib.sha256(content).hexdigest()) == (digest["size"], digest["sha256"]), location
        assert size == digest["size"]


def test_startup_sync_stores_the_selected_projects_versions(machine, start_service):
    machine.prepare(selected=[CONVEYOR, PRESS])
    service = start_service(machine.home, machine.env())
    service.wait_for_log(SYNC_RETURNED, timeout=60)
    rows = machine.stored_rows()
    assert {row[0] for row in rows} == {CONVEYOR, PRESS}
    assert len(rows) == 5
    assert_rows_are_whole_files(machine.cloud, rows)
    assert service.stop() == 0
    log = machine.home.log_text()
    assert "Sync service interval set to 30 minute(s)" in log
    assert log.index("Sync client service stop requested") < log.index("Sync service scheduler stopped") \
        < log.index("Sync client service stopped")


def test_an_interval_of_one_minute_syncs_again_on_its_own(machine, start_service):
    machine.prepare(sync_interval=1, selected=[PRESS])
    service = start_service(machine.home, machine.env(SYNC_CLIENT_TEST_SECONDS_PER_MINUTE="2"))
    service.wait_for_log(SYNC_RETURNED, timeout=60)
    first_listing = len(machine.cloud.admin.requests(face="assets_graphql"))
    wait_until(lambda: machine.home.log_text().count(SYNC_RETURNED) >= 2, timeout=60, what="a second sync")
    assert len(machine.cloud.admin.requests(face="assets_graphql")) > first_listing
    assert service.stop() == 0


def test_a_token_expiring_within_five_minutes_is_refreshed_and_saved_encrypted(machine, start_service, deployment):
    issued = machine.cloud.admin.issue_tokens(DEMO_USER, deployment["app_client_id"])
    soon = (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=100)).isoformat()
    machine.prepare(selected=[PRESS], settings={"password": ""},
                    password_auth={"id_token": issued["id_token"], "refresh_token": issued["refresh_token"],
                                   "expires_at": soon})
    service = start_service(machine.home, machine.env())
    service.wait_for_log(SYNC_RETURNED, timeout=60)
    assert service.stop() == 0

    grants = [entry for entry in machine.cloud.admin.requests(face="token")]
    assert grants and grants[0]["body"]["grant_type"] == "refresh_token"
    assert grants[0]["body"]["refresh_token"] == issued["refresh_token"]
    saved = machine.drive({"op": "read"})["password_auth"]
    assert saved["id_token"] not in ("", issued["id_token"])
    assert saved["refresh_token"]
    expires = datetime.datetime.fromisoformat(saved["expires_at"])
    assert expires > datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(minutes=30)
    # The secrets are stored encrypted, never as text in the files.
    for path in machine.home.root.rglob("*"):
        if path.is_file():
            raw = path.read_bytes()
            assert saved["id_token"].encode() not in raw, path
            assert saved["refresh_token"].encode() not in raw, path
    log = machine.home.log_text()
    assert "Password auth token refreshed successfully" in log
    assert saved["id_token"] not in log and issued["refresh_token"] not in log
    assert len(machine.stored_rows()) == 2  # synced with the new token


def test_no_projects_selected_syncs_nothing(machine, start_service):
    machine.prepare(selected=[])
    service = start_service(machine.home, machine.env())
    service.wait_for_log("SyncFlow [Backend]: skipping sync because no project filter has been applied and Sync All "
                         "is disabled.", timeout=60)
    assert service.stop() == 0
    assert machine.cloud.admin.requests(face="storage_get") == []
    assert machine.stored_rows() == []


def test_a_stale_selected_id_is_dropped_with_its_log_line(machine, start_service):
    machine.prepare(selected=[CONVEYOR, "prj-gone-for-good"])
    service = start_service(machine.home, machine.env())
    service.wait_for_log("Removed 1 inaccessible project(s) from saved sync scope", timeout=60)
    service.wait_for_log(SYNC_RETURNED, timeout=60)
    assert service.stop() == 0
    assert machine.drive({"op": "read"})["selected_project_ids"] == [CONVEYOR]
    assert {row[0] for row in machine.stored_rows()} == {CONVEYOR}


def add_small_versions(cloud, count):
    """`count` more versions of every project, so one project's downloads outlast a stop."""
    for project in cloud.admin.call("GET", "/state")["projects"]:
        first = len(project["versions"]) + 1
        for number in range(first, first + count):
            version = {"version_number": number, "commit_message": "many",
                       "file": {"name": "part-%d.bin" % number, "generated": {"size": 1000}}}
            cloud.admin.call("POST", "/projects/%s/versions" % project["project_id"], version)


def test_sigterm_during_a_long_sync_stops_it_cleanly(machine, start_service):
    # 48 versions of 3 s each keep eight workers busy for 18 s per project: a
    # stop that waited for queued downloads would take that long.
    add_small_versions(machine.cloud, 48)
    machine.prepare(sync_all=True)
    machine.cloud.admin.add_fault(face="storage_get", count=-1, delay_seconds=3)
    service = start_service(machine.home, machine.env())
    service.wait_for_log("queued download for project 1 of", timeout=60)
    started = time.monotonic()
    assert service.stop(timeout=60) == 0
    assert time.monotonic() - started < 6
    log = machine.home.log_text()
    assert "Sync stopped before project " in log
    assert "Sync client service stopped" in log
    rows = machine.stored_rows()
    # Downloads of the next project are queued while one project finishes, so
    # at most the two projects in hand have stored versions, each whole.
    assert len({row[0] for row in rows}) <= 2
    assert_rows_are_whole_files(machine.cloud, rows)

    # The next start, with storage at full speed, finds a sound database and
    # completes the sync on top of what the stopped one kept.
    machine.cloud.admin.clear_faults()
    returned_before = machine.home.log_text().count(SYNC_RETURNED)
    start_service(machine.home, machine.env())
    wait_until(lambda: machine.home.log_text().count(SYNC_RETURNED) > returned_before, timeout=120,
               what="the next start's sync")
    with sqlite3.connect(machine.home.data_dir / "project_sync.db") as connection:
        assert connection.execute("PRAGMA integrity_check").fetchone() == ("ok",)
    after = machine.stored_rows()
    assert set(rows) <= set(after) and len(after) > len(rows)
    assert_rows_are_whole_files(machine.cloud, after)


def start_signed_in_service(service_home, cloud, tmp_path, start_service):
    """A running service signed in to the stand-in with nothing selected (its
    start-up sync stores nothing); the machine carries the control token."""
    machine = Machine(service_home, cloud, tmp_path)
    machine.prepare(selected=[])
    service = start_service(machine.home, machine.env())
    service.wait_for_log("skipping sync because no project filter has been applied", timeout=60)
    machine.token = (service_home.data_dir / "ipc-token").read_text()
    return machine
