"""Check-ins that never lose or repeat work, as a user drives them: sync-cli
against the real sync-service and the stand-in, with faults on the upload,
its completion and the lock release. Each change reaches the cloud as
exactly one version holding exactly its own sandbox, and a check-in that
failed keeps everything the user needs to try again."""
import pathlib
import subprocess
import time

import pytest

from cli_support import run_cli
from conftest import program
from test_checkout_through_cli import cli_json
from test_project_checkout import PALLETIZER, cloud_lock, cloud_project, files_below, zip_entries
from test_service_sync import start_signed_in_service

# A second project whose version file has the palletizer's file name.
TWIN = "prj-palletizer-twin"
TWIN_PROJECT = {
    "project_id": TWIN, "name": "Palletizer Twin", "vendor_id": "beckhoff", "ide_config_id": "twincat-3.1",
    "versions": [{"version_number": 1, "commit_message": "Twin commissioning",
                  "creation_timestamp": "2024-04-09T08:15:00.000Z",
                  "file": {"name": "Palletizer_Cell.zip",
                           "zip": {"Palletizer_Cell.sln": "twin solution\n", "Twin/Notes.txt": "twin notes\n"}}}],
}
COMPLETION = "CompleteProjectVersionMultipartUpload"


@pytest.fixture(scope="module")
def cloud(deployment_cloud):
    return deployment_cloud


@pytest.fixture
def running(service_home, stand_in, tmp_path, start_service):
    stand_in.admin.call("POST", "/projects", {"tenant_id": "tenant-acme", "project": TWIN_PROJECT})
    return start_signed_in_service(service_home, stand_in, tmp_path, start_service)


def checked_out(machine, project_id):
    checkout = cli_json(machine, "--lock-project", project_id)["project_checkout"]["checkout"]
    return pathlib.Path(checkout["sandbox_root"])


def versions_of(machine, project_id):
    return cloud_project(machine.cloud, project_id)["versions"]


def edit(sandbox, text):
    (sandbox / "Palletizer_Cell.sln").write_text(text)
    return files_below(sandbox)


def refused(machine, *arguments):
    done = run_cli(machine.home, *arguments)
    assert done.returncode == 1 and done.stdout == "", done.stdout + done.stderr
    return done.stderr


def wait_for_request(cloud, operation, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not any(r["operation"] == operation for r in cloud.admin.requests(face="assets_graphql")):
        assert time.monotonic() < deadline, "no %s request seen" % operation
        time.sleep(0.05)


def test_overlapping_checkins_of_projects_sharing_a_file_name_upload_their_own_sandboxes(running):
    sandboxes = {project: checked_out(running, project) for project in (PALLETIZER, TWIN)}
    expected = {project: edit(sandbox, "edited in %s\n" % project) for project, sandbox in sandboxes.items()}
    # The first project's upload waits, with its file packed, while the
    # second project packs and uploads.
    running.cloud.admin.add_fault(face="assets_graphql", operation="CreateProjectVersion", delay_seconds=3)

    first = subprocess.Popen([program("sync-cli"), "--json", "--checkin-project", PALLETIZER],
                             env=running.home.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wait_for_request(running.cloud, "CreateProjectVersion")
    second = cli_json(running, "--checkin-project", TWIN)["project_checkin"]
    out, err = first.communicate(timeout=60)
    assert first.returncode == 0, err

    for project in (PALLETIZER, TWIN):
        newest = versions_of(running, project)[-1]
        assert zip_entries(running.cloud.admin.version_content(newest["version_id"])) == expected[project]
        assert not sandboxes[project].exists() and cloud_lock(running.cloud, project) is None
    assert second["upload"]["version_id"] == versions_of(running, TWIN)[-1]["version_id"]
    assert [p for p in (running.home.data_dir / "uploads").rglob("*") if p.is_file()] == []


@pytest.mark.parametrize("fault, created_anyway", [
    (dict(status=500), False),
    (dict(status=200, body={"data": {"completeProjectVersionMultipartUpload": False}}), False),
    # The cloud made the version, but its answer was lost.
    (dict(status=500, after_serving=True), True),
])
def test_unconfirmed_completion_keeps_the_work_and_the_retry_makes_one_version(running, fault, created_anyway):
    sandbox = checked_out(running, PALLETIZER)
    expected = edit(sandbox, "unconfirmed\n")
    count_before = len(versions_of(running, PALLETIZER))
    running.cloud.admin.add_fault(face="assets_graphql", operation=COMPLETION, **fault)

    error = refused(running, "--checkin-project", PALLETIZER, "--checkin-message", "Retry me")

    assert "Project version multipart completion failed" in error
    assert "your changes, the checkout and its lock are kept in %s. Check in again" % sandbox in error
    assert "{" not in error
    assert files_below(sandbox) == expected
    assert cloud_lock(running.cloud, PALLETIZER)["service"] == "SYNC_CLIENT"
    assert len(versions_of(running, PALLETIZER)) == count_before + created_anyway

    retried = cli_json(running, "--checkin-project", PALLETIZER, "--checkin-message", "Retry me")["project_checkin"]

    versions = versions_of(running, PALLETIZER)
    assert len(versions) == count_before + 1
    assert retried["version_already_created"] is created_anyway
    assert retried["upload"]["version_id"] == versions[-1]["version_id"]
    assert zip_entries(running.cloud.admin.version_content(versions[-1]["version_id"])) == expected
    assert cloud_lock(running.cloud, PALLETIZER) is None and not sandbox.exists()


def test_a_failed_unlock_after_the_upload_is_retried_without_a_second_version(running):
    sandbox = checked_out(running, PALLETIZER)
    expected = edit(sandbox, "uploaded once\n")
    count_before = len(versions_of(running, PALLETIZER))
    running.cloud.admin.add_fault(face="assets_graphql", operation="DeleteLock", status=500)

    error = refused(running, "--checkin-project", PALLETIZER)

    created = versions_of(running, PALLETIZER)[-1]["version_id"]
    assert "The new version %s was created, but the project lock could not be released" % created in error
    assert "Check in again to release it" in error
    assert len(versions_of(running, PALLETIZER)) == count_before + 1
    assert sandbox.exists() and cloud_lock(running.cloud, PALLETIZER) is not None
    puts = len(running.cloud.admin.requests(face="storage_put"))

    retried = cli_json(running, "--checkin-project", PALLETIZER)["project_checkin"]

    assert retried["version_already_created"] is True and retried["upload"]["version_id"] == created
    assert len(versions_of(running, PALLETIZER)) == count_before + 1
    assert len(running.cloud.admin.requests(face="storage_put")) == puts
    assert zip_entries(running.cloud.admin.version_content(created)) == expected
    assert cloud_lock(running.cloud, PALLETIZER) is None and not sandbox.exists()
    assert cli_json(running, "--show-checkouts")["checkouts"] == []


def test_a_retry_whose_release_finds_the_lock_gone_finishes_the_checkin(running):
    # The first release reached the cloud but its answer was lost; the
    # retry's release then hears "Lock not found": nothing is left to release.
    sandbox = checked_out(running, PALLETIZER)
    edit(sandbox, "released meanwhile\n")
    count_before = len(versions_of(running, PALLETIZER))
    running.cloud.admin.add_fault(face="assets_graphql", operation="DeleteLock", status=500)
    refused(running, "--checkin-project", PALLETIZER)
    running.cloud.admin.add_fault(
        face="assets_graphql", operation="DeleteLock", status=200,
        body={"data": {"deleteLock": None},
              "errors": [{"message": "Lock not found", "path": ["deleteLock"], "extensions": {"code": "NOT_FOUND"}}]})

    retried = cli_json(running, "--checkin-project", PALLETIZER)["project_checkin"]

    assert retried["version_already_created"] is True
    assert len(versions_of(running, PALLETIZER)) == count_before + 1
    assert not sandbox.exists() and cli_json(running, "--show-checkouts")["checkouts"] == []


def test_checkin_after_the_lock_was_released_is_refused_before_packing(running):
    sandbox = checked_out(running, PALLETIZER)
    expected = edit(sandbox, "edited, then unlocked\n")
    count_before = len(versions_of(running, PALLETIZER))
    cli_json(running, "--unlock-project", PALLETIZER)

    error = refused(running, "--checkin-project", PALLETIZER)

    assert "Project is no longer locked: %s." % PALLETIZER in error
    assert "your changes are still in %s" % sandbox in error and "discard the checkout" in error
    assert "{" not in error
    assert len(versions_of(running, PALLETIZER)) == count_before
    assert running.cloud.admin.requests(face="storage_put") == []
    assert files_below(sandbox) == expected
    assert [p for p in (running.home.data_dir / "uploads").rglob("*") if p.is_file()] == []
    assert len(cli_json(running, "--show-checkouts")["checkouts"]) == 1


def test_edits_made_after_the_upload_survive_the_retry_that_releases_the_lock(running):
    sandbox = checked_out(running, PALLETIZER)
    edit(sandbox, "uploaded\n")
    running.cloud.admin.add_fault(face="assets_graphql", operation="DeleteLock", status=500)
    refused(running, "--checkin-project", PALLETIZER)
    newer = edit(sandbox, "edited after the upload\n")

    retried = cli_json(running, "--checkin-project", PALLETIZER)["project_checkin"]

    assert retried["version_already_created"] is True and retried["cleanup_failed"] is True
    assert "changed after it was uploaded and was kept" in retried["cleanup_warning"]
    assert files_below(sandbox) == newer
    assert cloud_lock(running.cloud, PALLETIZER) is None
    assert cli_json(running, "--show-checkouts")["checkouts"] == []
