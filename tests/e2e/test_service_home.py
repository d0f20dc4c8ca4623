"""The service's home as an operator meets it: a relative SYNC_CLIENT_HOME, a
"~" storage folder, sign-out on a test deployment, a second service on the
same home, leftovers of killed saves, file modes under a lax umask, a torn
log line, and cloud data kept out of the log. The real sync-service,
sync-cli and sync-log-tool against the cloud stand-in."""
import json
import os
import pathlib
import signal
import subprocess

import pytest

from conftest import RunningService, build_facts, program
from test_control_server import curl
from test_project_checkout import PALLETIZER, cloud_lock
from test_service_sync import PRESS, SYNC_RETURNED, Machine, start_signed_in_service
from tools.cloud_emulator.testing import emulator_process

LISTENING = "Sync service HTTP IPC listening on 127.0.0.1:"
IDLE = "skipping sync because no project filter has been applied"


@pytest.fixture(scope="module")
def cloud(deployment_cloud):
    return deployment_cloud


class Service(RunningService):
    """A sync-service started with a working folder and umask of the test's choosing."""

    def __init__(self, home, env, cwd=None, umask=None):
        self.home = home
        self.earlier_records = len(home.log_records())
        self.process = subprocess.Popen([program("sync-service")], env=env, cwd=cwd, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True,
                                        preexec_fn=None if umask is None else (lambda: os.umask(umask)))


@pytest.fixture
def services():
    started = []
    yield started
    for service in started:
        if service.process.poll() is None:
            service.process.kill()
            service.process.wait()


def cli(env, *arguments, cwd=None):
    return subprocess.run([program("sync-cli"), *arguments], env=env, cwd=cwd, capture_output=True, text=True,
                          timeout=120)


def test_a_relative_home_checks_out_and_discards(service_home, stand_in, tmp_path, services):
    machine = Machine(service_home, stand_in, tmp_path)
    machine.prepare(selected=[])
    relative = os.path.relpath(service_home.root, tmp_path)
    env = machine.env(SYNC_CLIENT_HOME=relative)
    service = Service(service_home, env, cwd=tmp_path)
    services.append(service)
    service.wait_for_log(IDLE, timeout=60)

    done = cli(env, "--json", "--lock-project", PALLETIZER, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    sandbox = tmp_path / json.loads(done.stdout)["project_checkout"]["checkout"]["sandbox_root"]
    assert sandbox.is_dir()
    done = cli(env, "--json", "--discard-checkout", PALLETIZER, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert not sandbox.exists() and cloud_lock(stand_in, PALLETIZER) is None
    assert "Refusing to delete" not in service_home.log_text()
    assert sandbox.is_relative_to(service_home.root)  # the service reports absolute paths


def test_a_tilde_storage_folder_is_checked_and_written_in_the_home(service_home, stand_in, tmp_path, services):
    user_home, elsewhere = tmp_path / "user", tmp_path / "cwd"
    (user_home / "versions").mkdir(parents=True)
    elsewhere.mkdir()
    machine = Machine(service_home, stand_in, tmp_path)
    machine.prepare(selected=[PRESS])
    env = machine.env(HOME=str(user_home))
    service = Service(service_home, env, cwd=elsewhere)
    services.append(service)
    service.wait_for_log(SYNC_RETURNED, timeout=60)

    assert cli(env, "--local-path", "~/missing").returncode != 0  # the check expands it: no such folder
    done = cli(env, "--local-path", "~/versions")
    assert done.returncode == 0, done.stderr
    done = cli(env, "--sync-now", "--wait")
    assert done.returncode == 0, done.stderr
    locations = {pathlib.Path(row[2]) for row in machine.stored_rows()}
    assert any(path.is_relative_to(user_home / "versions") for path in locations), locations
    assert all(path.is_file() for path in locations if path.is_relative_to(user_home))
    assert not (elsewhere / "~").exists() and not (tmp_path / "~").exists()


@pytest.fixture(scope="module")
def test_deployment_cloud():
    """The stand-in answering for the build's test deployment names."""
    api_url = build_facts()["test_api_url"]
    completed = subprocess.run([program("cognito_auth_driver")], input=json.dumps({"op": "deployment",
                                                                                   "api_url": api_url}),
                               capture_output=True, text=True, timeout=60, check=True,
                               env=dict(os.environ, SYNC_CLIENT_BRAND="standard"))
    deployment = json.loads(completed.stdout)["result"]
    with emulator_process("--fixture", "demo", "--domain", deployment["api_host"][len("api."):]) as emulator:
        emulator.admin.settings(user_pool_id=deployment["user_pool_id"])
        yield emulator


def test_sign_out_on_the_test_deployment_keeps_the_history(service_home, test_deployment_cloud, tmp_path,
                                                           services):
    test_deployment_cloud.admin.reset()
    machine = Machine(service_home, test_deployment_cloud, tmp_path)
    machine.prepare(selected=[PRESS])
    service = Service(service_home, machine.env())
    services.append(service)
    service.wait_for_log(SYNC_RETURNED, timeout=60)
    versions = len(machine.stored_rows())
    assert versions > 0
    token = (service_home.data_dir / "ipc-token").read_text()

    status, reset = curl("/settings/logout", token, "POST")
    assert status == 200 and reset["username"] == "" and reset["api_url"] == machine.api_url
    for path in ("/status", "/history", "/reload-config"):
        assert curl(path, token, "POST" if path == "/reload-config" else "GET")[0] == 200
    assert len(machine.stored_rows()) == versions
    log = service_home.log_text()
    assert "Deployment switch detected" not in log and "Project cache scope mismatch" not in log


def test_cloud_data_in_warnings_and_errors_is_redacted(service_home, stand_in, tmp_path, services):
    presigned = "https://storage.example.com/v9.zip?X-Amz-Signature=0ddc0ffee"
    stand_in.admin.add_fault(face="assets_graphql", operation="ReadProjectVersionsForProject", status=200,
                             count=-1, body={"data": {"readProjectVersionsForProject": {"items": [presigned]}}})
    machine = Machine(service_home, stand_in, tmp_path)
    machine.prepare(selected=[PRESS])
    service = Service(service_home, machine.env())
    services.append(service)
    service.wait_for_log(SYNC_RETURNED, timeout=60)

    stand_in.admin.clear_faults()
    stand_in.admin.add_fault(face="assets_graphql", operation="ReadAllProjects", status=200, count=-1,
                             body={"data": None, "errors": [{"message": "denied",
                                                             "extensions": {"sessionToken": "s3cr3t-t0k3n"}}]})
    done = cli(machine.env(), "--sync-now", "--wait")
    log = service_home.log_text()
    assert "Skipping invalid project version item: '<redacted-presigned-url>'" in log
    assert '"sessionToken": "<redacted>"' in log, done.stdout + done.stderr
    assert "0ddc0ffee" not in log and "s3cr3t-t0k3n" not in log
    assert "s3cr3t-t0k3n" not in done.stdout + done.stderr


def test_a_second_service_on_the_same_home_stops_before_it_logs(service_home, stand_in, tmp_path, services):
    machine = start_signed_in_service(service_home, stand_in, tmp_path, lambda home, env: services.append(
        Service(home, env)) or services[-1])
    records = service_home.log_records()
    cloud_requests = len(stand_in.admin.requests())

    second = subprocess.run([program("sync-service")], env=machine.env(), capture_output=True, text=True,
                            timeout=30)
    assert second.returncode != 0
    pid = services[0].process.pid
    assert f"Another sync-service is already running on {service_home.data_dir} (process {pid})" in second.stderr
    assert second.stdout == ""
    # Nothing of the second process reached the cloud or the log.
    assert len(stand_in.admin.requests()) == cloud_requests
    assert service_home.log_records()[:len(records)] == records
    assert all("Credentials storage initialized" not in r for r in service_home.log_records()[len(records):])

    # Once the first one has gone, however it went, the home is free again.
    services[0].process.send_signal(signal.SIGKILL)
    services[0].process.wait()
    third = Service(service_home, machine.env())
    services.append(third)
    third.wait_for_log(LISTENING)


def test_start_up_removes_leftovers_of_killed_saves_and_keeps_state_private(service_home, stand_in, tmp_path,
                                                                            services):
    machine = Machine(service_home, stand_in, tmp_path)
    machine.prepare(selected=[])  # written by the test under its own umask: the "earlier run"
    config = service_home.root / "config.yaml"
    config.chmod(0o644)
    leftovers = [service_home.root / ".config.yaml.tmp-0123456789ab",
                 service_home.data_dir / ".ipc-token.tmp-a1b2c3d4e5f6"]
    kept = [service_home.root / ".config.yaml.tmp-notours", service_home.root / ".other.yaml.tmp-0123456789ab"]
    for path in leftovers + kept:
        path.write_text("partial")

    machine.storage.mkdir()
    service = Service(service_home, machine.env(), umask=0o022)
    services.append(service)
    service.wait_for_log(IDLE, timeout=60)
    done = cli(machine.env(), "--sync-frequency", "45")  # the service writes its settings file
    assert done.returncode == 0, done.stderr
    assert [path.exists() for path in leftovers + kept] == [False, False, True, True]

    state = [config, service_home.data_dir / "project_sync.db", service_home.data_dir / "credentials.db",
             service_home.data_dir / "protected_machine_key.bin", service_home.data_dir / "ipc-token"]
    state += list(service_home.data_dir.glob("project_sync.db-*"))
    modes = {path.name: path.stat().st_mode & 0o777 for path in state if path.exists()}
    assert len(modes) >= 5 and all(mode & 0o007 == 0 for mode in modes.values()), modes
    assert modes["config.yaml"] == 0o640 and modes["project_sync.db"] == 0o640
    assert service_home.data_dir.stat().st_mode & 0o007 == 0


def test_sync_log_tool_reports_a_torn_last_line_and_what_its_status_means(service_home, tmp_path, services):
    service = Service(service_home, service_home.env())
    services.append(service)
    service.wait_for_log("Sync client service started on")
    assert service.stop() == 0
    log_file = service_home.logs_dir / "sync_client.log"
    whole = log_file.read_bytes()
    records = service_home.log_records()
    assert whole.endswith(b"\n") and len(records) > 3

    def decrypt(path):
        return subprocess.run([program("sync-log-tool"), "decrypt", "--private-key", str(service_home.private_key),
                               str(path)], capture_output=True, text=True, timeout=60)

    torn = tmp_path / "torn.log"
    torn.write_bytes(whole[:-40])  # the last record's write was cut short
    done = decrypt(torn)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == records[:-1]
    assert f"{torn}:{len(records)}: last line is torn" in done.stderr

    lines = whole.splitlines(keepends=True)
    garbled = tmp_path / "garbled.log"
    garbled.write_bytes(b"".join(lines[:1] + [lines[1][:-40] + b"\n"] + lines[2:]))
    done = decrypt(garbled)
    assert done.returncode == 1
    assert f"{garbled}:2: line does not decrypt" in done.stderr
    assert len(done.stdout.splitlines()) == len(records) - 1

    helped = subprocess.run([program("sync-log-tool"), "--help"], capture_output=True, text=True, timeout=60)
    assert helped.returncode == 0 and "exit status: 0 every record decrypted" in helped.stdout
