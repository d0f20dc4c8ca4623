"""Checkout, check-in, discard, locks and open paths of the project manager
against the cloud stand-in (and the private Samba server for network
storage): what reaches the cloud, what the sandbox holds, and what is left on
disk after each path, failures and a killed process included.

The manager is driven by the test-only program `project_operations_driver`,
which builds a ProjectManager from a JSON description, runs the listed
operations and prints their results (see tests/drivers/)."""
import io
import json
import os
import pathlib
import signal
import subprocess
import time
import zipfile

import pytest

from conftest import program

DEMO_USER = "demo@example.com"
DEMO_PASSWORD = "Demo-Passw0rd!"
PALLETIZER = "prj-palletizer-cell"
PRESS = "prj-press-control"
LOCKED_BY_BROWSER = "prj-packaging-line"


class Machine:
    """One machine: a service home and a storage that persist across driver runs."""

    def __init__(self, cloud, folder: pathlib.Path, share=None):
        self.cloud = cloud
        self.home = folder / "home"
        self.storage = folder / "store"
        self.log_dir = folder / "logs"
        self.share = share
        self.runs = 0

    @property
    def checkouts_dir(self):
        return self.home / "data" / "checkouts"

    @property
    def uploads_dir(self):
        return self.home / "data" / "uploads"

    def _description(self, operations):
        self.runs += 1
        manager = {"api_url": self.cloud.env["SYNC_CLIENT_API_URL"], "username": DEMO_USER,
                   "password": DEMO_PASSWORD, "storage_path": str(self.storage)}
        description = {"home": str(self.home), "log_dir": str(self.log_dir / str(self.runs)),
                       "manager": manager, "operations": list(operations)}
        if self.share:
            server, unc = self.share
            manager.update(storage_type=1, storage_path=unc, network_username=server.user,
                           network_password=server.password)
            description["smb_port"] = server.port
        return json.dumps(description)

    def start(self, *operations):
        """Starts the driver without waiting; its output is not kept."""
        process = subprocess.Popen([program("project_operations_driver")], stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True,
                                   env=dict(os.environ, **self.cloud.env))
        process.stdin.write(self._description(operations))
        process.stdin.close()
        return process

    def run(self, *operations):
        done = subprocess.run([program("project_operations_driver")], input=self._description(operations),
                              capture_output=True, text=True, timeout=180, env=dict(os.environ, **self.cloud.env))
        assert done.returncode == 0, done.stdout + done.stderr
        return json.loads(done.stdout)

    def one(self, op, **arguments):
        """Runs one operation; its result, or raises with its error."""
        outcome = self.run(dict(op=op, **arguments))["results"][0]
        if not outcome["ok"]:
            raise OperationFailed(outcome["error"])
        return outcome["result"]

    def error_of(self, op, **arguments):
        with pytest.raises(OperationFailed) as failure:
            self.one(op, **arguments)
        return str(failure.value)

    def checkouts(self):
        return self.run()["checkouts"]


class OperationFailed(Exception):
    pass


@pytest.fixture
def machine(stand_in, tmp_path):
    return Machine(stand_in, tmp_path)


def files_below(folder):
    folder = pathlib.Path(folder)
    return {p.relative_to(folder).as_posix(): p.read_bytes() for p in folder.rglob("*") if p.is_file()}


def zip_entries(data):
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist() if not info.is_dir()}


def cloud_project(cloud, project_id):
    return next(p for p in cloud.admin.state()["projects"] if p["project_id"] == project_id)


def cloud_lock(cloud, project_id):
    return cloud_project(cloud, project_id).get("lock")


def checked_out_palletizer(machine, message="lock note"):
    checkout = machine.one("checkout", project_id=PALLETIZER, message=message)["checkout"]
    return checkout, pathlib.Path(checkout["sandbox_root"])


@pytest.mark.parametrize("project_id, version_id, expected_version", [
    (PALLETIZER, "", "prj-palletizer-cell-v3"),
    (PRESS, "prj-press-control-v1", "prj-press-control-v1"),
])
def test_checkout_unpacks_exactly_the_chosen_version_under_this_clients_lock(machine, project_id, version_id,
                                                                               expected_version):
    result = machine.one("checkout", project_id=project_id, version_id=version_id, message="editing")

    checkout = result["checkout"]
    assert checkout["base_version_id"] == expected_version
    assert files_below(checkout["sandbox_root"]) == zip_entries(machine.cloud.admin.version_content(expected_version))
    lock = cloud_lock(machine.cloud, project_id)
    assert lock["service"] == "SYNC_CLIENT" and lock["message"] == "editing"
    assert [c["project_id"] for c in machine.checkouts()] == [project_id]
    # Every version of the project was stored before locking.
    versions = cloud_project(machine.cloud, project_id)["versions"]
    stored = list(machine.storage.rglob("*.zap18")) + list(machine.storage.rglob("*.zip"))
    assert len(stored) == len(versions)


def test_changed_sandbox_checks_in_as_a_new_version_and_everything_local_goes(machine):
    checkout, sandbox = checked_out_palletizer(machine)
    main_pou = sandbox / "Palletizer_Cell" / "PLC" / "POUs" / "MAIN.TcPOU"
    main_pou.write_bytes(b"PROGRAM MAIN\n(* conveyor fix *)\nEND_PROGRAM\n")
    expected_files = files_below(sandbox)

    result = machine.one("checkin", project_id=PALLETIZER, message="Fix conveyor")

    assert (result["checked_in"], result["uploaded"], result["no_changes"]) == (True, True, False)
    assert result["cleanup_failed"] is False and result["cleanup_warning"] == ""
    upload = result["upload"]
    assert upload["upload_completed"] is True and upload["upload_completion_error"] == ""
    assert upload["file_name"] == "Palletizer_Cell.zip" and upload["parts"][0]["part_number"] == 1
    new_version = cloud_project(machine.cloud, PALLETIZER)["versions"][-1]
    assert new_version["version_id"] == upload["version_id"]
    assert (new_version["source"], new_version["commit_message"]) == ("LOCAL_CLIENT", "Fix conveyor")
    assert zip_entries(machine.cloud.admin.version_content(upload["version_id"])) == expected_files
    put = machine.cloud.admin.requests(face="storage_put")[-1]
    assert "Authorization" not in put["headers"]
    assert int(put["headers"]["Content-Length"]) == upload["file_size"]
    assert cloud_lock(machine.cloud, PALLETIZER) is None
    assert not sandbox.exists() and machine.checkouts() == []
    assert list(machine.uploads_dir.iterdir()) == []


def test_checkin_without_changes_creates_no_version(machine):
    _, sandbox = checked_out_palletizer(machine)
    versions_before = cloud_project(machine.cloud, PALLETIZER)["versions"]

    result = machine.one("checkin", project_id=PALLETIZER, message="nothing")

    assert (result["checked_in"], result["no_changes"], result["upload"]) == (False, True, None)
    assert cloud_project(machine.cloud, PALLETIZER)["versions"] == versions_before
    assert machine.cloud.admin.requests(face="storage_put") == []
    assert cloud_lock(machine.cloud, PALLETIZER) is None
    assert not sandbox.exists() and machine.checkouts() == []


def test_checkin_refused_while_an_ide_lock_file_is_in_the_sandbox(machine):
    _, sandbox = checked_out_palletizer(machine)
    (sandbox / "Palletizer_Cell.sln.lock").write_text("")

    error = machine.error_of("checkin", project_id=PALLETIZER, message="x")

    assert error.startswith("Close the external IDE before checkin.")
    assert cloud_lock(machine.cloud, PALLETIZER)["service"] == "SYNC_CLIENT"
    assert sandbox.exists() and len(machine.checkouts()) == 1


@pytest.mark.parametrize("fault, error", [
    (dict(face="storage_put", status=403), "Artifact upload failed with status 403"),
    (dict(face="assets_graphql", operation="CompleteProjectVersionMultipartUpload", status=200,
          body={"data": {"completeProjectVersionMultipartUpload": False}}),
     "Project version multipart completion failed"),
])
def test_upload_not_confirmed_keeps_checkout_lock_and_packed_file(machine, fault, error):
    _, sandbox = checked_out_palletizer(machine)
    (sandbox / "Palletizer_Cell.sln").write_text("changed")
    versions_before = len(cloud_project(machine.cloud, PALLETIZER)["versions"])
    machine.cloud.admin.add_fault(**fault)

    assert machine.error_of("checkin", project_id=PALLETIZER, message="x") == (
        "%s. Nothing was checked in; your changes, the checkout and its lock are kept in %s. Check in again, "
        "or discard the checkout." % (error, sandbox))

    assert len(cloud_project(machine.cloud, PALLETIZER)["versions"]) == versions_before
    assert cloud_lock(machine.cloud, PALLETIZER)["service"] == "SYNC_CLIENT"
    assert (sandbox / "Palletizer_Cell.sln").read_text() == "changed"
    assert len(machine.checkouts()) == 1
    assert [p.name for p in machine.uploads_dir.rglob("*") if p.is_file()] == ["Palletizer_Cell.zip"]


def test_upload_goes_to_the_lowest_part_number_whatever_the_listing_order(machine):
    _, sandbox = checked_out_palletizer(machine)
    (sandbox / "Palletizer_Cell.sln").write_text("changed")
    machine.cloud.admin.settings(extra_upload_url_parts=1)  # URLs listed as part 2, then part 1

    result = machine.one("checkin", project_id=PALLETIZER, message="")

    puts = machine.cloud.admin.requests(face="storage_put")
    assert [p["query"]["partNumber"] for p in puts] == ["1"]
    assert result["upload"]["parts"][0]["part_number"] == 1 and result["upload"]["upload_completed"] is True
    # An empty commit message uploads with the checkout's lock message.
    assert cloud_project(machine.cloud, PALLETIZER)["versions"][-1]["commit_message"] == "lock note"


def test_checkout_refused_by_another_services_lock_leaves_nothing_behind(machine):
    error = machine.error_of("checkout", project_id=LOCKED_BY_BROWSER)

    assert error == "Project is already locked by WEB_EDITOR for user user-colleague (Edited in the browser)"
    project_folder = machine.checkouts_dir / "Packaging Line"
    assert not project_folder.exists() or list(project_folder.iterdir()) == []
    assert machine.checkouts() == []
    assert cloud_lock(machine.cloud, LOCKED_BY_BROWSER)["service"] == "WEB_EDITOR"


def test_discard_after_the_lock_vanished_still_cleans_up(machine):
    _, sandbox = checked_out_palletizer(machine)
    machine.cloud.admin.call("DELETE", "/locks/%s" % PALLETIZER)

    result = machine.one("discard", project_id=PALLETIZER, message="drop")

    assert (result["discarded"], result["already_unlocked"], result["lock"]) == (True, True, None)
    assert not sandbox.exists() and machine.checkouts() == []


def test_open_path_of_the_checked_out_version_and_of_another_one(machine):
    checkout, _ = checked_out_palletizer(machine)
    stored_v1 = next(machine.storage.rglob("Palletizer_Cell.zip"))

    outcomes = machine.run(
        {"op": "open_path", "project_id": PALLETIZER},
        {"op": "open_path", "project_id": PALLETIZER, "version_id": "prj-palletizer-cell-v1",
         "fallback_path": str(stored_v1)})["results"]

    assert outcomes[0]["result"] == {"project_id": PALLETIZER, "version_id": "prj-palletizer-cell-v3",
                                     "path": checkout["open_path"], "checked_out": True}
    assert checkout["open_path"].endswith("Palletizer_Cell.sln")
    assert outcomes[1]["result"] == {"project_id": PALLETIZER, "version_id": "prj-palletizer-cell-v1",
                                     "path": str(stored_v1), "checked_out": False}


def test_network_storage_checks_out_through_the_source_cache_once(stand_in, samba, tmp_path):
    unc = samba.unc("vyn", "checkout-%d" % os.getpid())
    machine = Machine(stand_in, tmp_path, share=(samba, unc))
    download_of_v2 = "/storage/objects/prj-press-control-v2/Press_Control.zap18"

    first = machine.run({"op": "checkout", "project_id": PRESS}, {"op": "discard", "project_id": PRESS},
                        {"op": "checkout", "project_id": PRESS})["results"]

    assert all(outcome["ok"] for outcome in first), first
    cached = machine.checkouts_dir / "_sources" / PRESS / "prj-press-control-v2" / "Press_Control.zap18"
    assert first[2]["result"]["checkout"]["source_location"] == str(cached)
    gets = [r["path"] for r in stand_in.admin.requests(face="storage_get")]
    # One download into the share and one into the cache, none for the second checkout.
    assert gets.count(download_of_v2) == 2
    assert cached.read_bytes() == stand_in.admin.version_content("prj-press-control-v2")

    # A version stored on the share opens through a local copy made once.
    share_file = unc + "\\Press Control\\1\\Press_Control.zap18"
    opened = machine.one("open_path", project_id=PRESS, version_id="prj-press-control-v1", fallback_path=share_file)
    copy = pathlib.Path(opened.pop("path"))
    assert opened == {"project_id": PRESS, "version_id": "prj-press-control-v1", "checked_out": False}
    # One folder per stored location below the version's.
    assert copy.parent.parent == machine.checkouts_dir / "_open_sources" / PRESS / "prj-press-control-v1"
    assert copy.name == "Press_Control.zap18"
    assert copy.read_bytes() == stand_in.admin.version_content("prj-press-control-v1")


def wait_for_request(cloud, face, timeout=60.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if cloud.admin.requests(face=face):
            return
        time.sleep(0.1)
    raise AssertionError("no %s request seen" % face)


def test_killed_during_the_upload_keeps_the_checkout_and_checks_in_again(machine):
    _, sandbox = checked_out_palletizer(machine)
    (sandbox / "Palletizer_Cell.sln").write_text("changed before the crash")
    before = machine.checkouts()
    machine.cloud.admin.add_fault(face="storage_put", delay_seconds=120)

    process = machine.start({"op": "checkin", "project_id": PALLETIZER, "message": "after crash"})
    wait_for_request(machine.cloud, "storage_put")
    process.send_signal(signal.SIGKILL)
    process.wait(timeout=30)
    machine.cloud.admin.clear_faults()

    assert machine.checkouts() == before
    assert (sandbox / "Palletizer_Cell.sln").read_text() == "changed before the crash"
    result = machine.one("checkin", project_id=PALLETIZER, message="after crash")
    assert result["checked_in"] is True and result["upload"]["upload_completed"] is True
    assert cloud_project(machine.cloud, PALLETIZER)["versions"][-1]["commit_message"] == "after crash"
    assert machine.checkouts() == [] and not sandbox.exists()
