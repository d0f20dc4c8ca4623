"""`sync-cli --sync-now --wait` following a real sync of the demo fixture
through the real service and the stand-in."""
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
