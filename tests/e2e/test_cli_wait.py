"""`sync-cli --sync-now --wait` following a real sync of the demo fixture
through the real service and the stand-in."""
import json

import pytest

from cli_support import run_cli, versions_in
from test_control_server import curl


@pytest.fixture
def signed_in_service(service_home, start_service, stand_in, tmp_path):
    """A service on the stand-in, signed in as the demo user, syncing every project into a folder."""
    (service_home.root / "config.yaml").write_text("sync_interval: 0\n")
    service = start_service(service_home, service_home.env(**stand_in.env))
    service.wait_for_log("Sync service HTTP IPC listening on 127.0.0.1:18765")
    (tmp_path / "versions").mkdir()
    saved = run_cli(service_home, "--username", "demo@example.com", "--password-stdin", "--local-path",
                    str(tmp_path / "versions"), "--url", stand_in.env["SYNC_CLIENT_API_URL"],
                    input_text="Demo-Passw0rd!\n")
    assert saved.returncode == 0, saved.stderr
    # Chosen after the account: saving another API URL starts from an empty selection.
    token = (service_home.data_dir / "ipc-token").read_text()
    assert curl("/history/selected-filters", token, "PUT", '{"sync_all_projects": true}')[0] == 200
    return service


def test_wait_ends_with_every_version_done(service_home, signed_in_service):
    result = run_cli(service_home, "--sync-now", "--wait", timeout=300)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "Sync requested."
    progress = [line for line in lines if line.startswith("Project ")]
    assert progress, result.stdout
    done, total = versions_in(progress[-1])
    assert done == total > 0
    # One line per project: each names its place among all of them, also when
    # the sync ended between two polls (the service keeps the last totals).
    total_projects = int(progress[-1].split()[1].split("/")[1])
    assert total_projects > 0
    assert [line.split()[1] for line in progress] == [f"{i}/{total_projects}" for i in range(1, total_projects + 1)]


def test_wait_for_a_failing_sync_exits_1_with_the_error(service_home, signed_in_service, stand_in):
    stand_in.admin.add_fault(face="assets_graphql", status=500, count=-1)
    result = run_cli(service_home, "--sync-now", "--wait", timeout=300)
    assert result.returncode == 1
    assert result.stderr.startswith("Sync failed: ") and len(result.stderr.strip()) > len("Sync failed:")


def cli_json(home, *arguments):
    done = run_cli(home, *arguments, "--json")
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_a_failed_download_fails_the_wait_and_marks_status_and_history_until_a_good_sync(
        service_home, signed_in_service, stand_in):
    first = run_cli(service_home, "--sync-now", "--wait", timeout=300)
    assert first.returncode == 0, first.stderr
    summary = first.stdout.splitlines()[-1]
    assert summary.startswith("Downloaded ") and summary.endswith(" versions."), first.stdout
    stored = int(summary.split()[1])
    stand_in.admin.call("POST", "/projects/prj-press-control/versions", {"version_number": 3})
    stand_in.admin.add_fault(face="storage_get", status=500, count=-1)

    failed = run_cli(service_home, "--sync-now", "--wait", timeout=300)
    assert failed.returncode == 1
    reported = failed.stderr.splitlines()
    # One line per failed version, with its reason.
    reason = "File download failed with status 500"
    assert reported == [f"Sync failed: 1 of 1 version failed to download; first: Press Control version 3: {reason}",
                        f"  Press Control version 3: {reason}"]
    status = cli_json(service_home, "--status")["status"]
    assert status["last_error"] == reported[0][len("Sync failed: "):]
    assert (status["last_sync_result"]["outcome"], status["last_sync_result"]["versions_failed"]) == ("failed", 1)
    history = cli_json(service_home, "--history")
    assert history["last_sync"]["failures"][0]["project"] == "Press Control"
    assert run_cli(service_home, "--history").stdout.startswith("Last sync (")

    stand_in.admin.clear_faults()
    repaired = run_cli(service_home, "--sync-now", "--wait", timeout=300)
    assert repaired.returncode == 0, repaired.stderr
    assert repaired.stdout.splitlines()[-1] == f"Downloaded 1 version, {stored} versions already stored."
    assert cli_json(service_home, "--status")["status"]["last_error"] == ""
    assert cli_json(service_home, "--history")["last_sync"]["outcome"] == "downloaded"

    again = run_cli(service_home, "--sync-now", "--wait", timeout=300)
    assert again.returncode == 0, again.stderr
    assert again.stdout.splitlines()[-1] == f"Up to date: {stored + 1} versions already stored."
    assert "Project 1/0" not in again.stdout


def test_a_sync_with_nothing_selected_says_why_it_did_nothing(service_home, signed_in_service):
    token = (service_home.data_dir / "ipc-token").read_text()
    assert curl("/history/selected-filters", token, "PUT", '{"sync_all_projects": false}')[0] == 200
    result = run_cli(service_home, "--sync-now", "--wait", timeout=300)
    assert result.returncode == 1
    assert result.stderr.startswith("Sync did not run: No projects selected.")
    assert "Project 1/0" not in result.stdout
