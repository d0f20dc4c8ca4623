"""sync-cli against the real sync-service: what a user of the command line
sees for status, settings, checkouts and the failures of each kind."""
import json
import os
import sqlite3
import subprocess
import time

import pytest

from cli_support import run_cli
from conftest import program


@pytest.fixture
def service(service_home, start_service):
    (service_home.root / "config.yaml").write_text("sync_interval: 0\n")
    running = start_service(service_home)
    running.wait_for_log("Sync service HTTP IPC listening on 127.0.0.1:18765")
    return running


def test_status_as_text_and_as_json(service_home, service):
    text = run_cli(service_home)
    assert text.returncode == 0, text.stderr
    assert text.stdout.startswith("Service status:\n  service_running: True\n  scheduler_running: True\n"
                                  "  sync_running: False\n  sync_status: Idle\n")
    status = json.loads(run_cli(service_home, "--json").stdout)["status"]
    assert status["service_running"] is True and status["sync_progress"]["state"] == "idle"


def test_settings_saved_through_the_command_line_are_the_services(service_home, service, tmp_path):
    folder = tmp_path / "versions"
    folder.mkdir()
    saved = run_cli(service_home, "--local-path", str(folder), "--sync-frequency", "0", "--url",
                    "https://api.example.test/")
    assert saved.returncode == 0, saved.stderr
    home = service_home.root
    assert saved.stdout == ("Saved settings:\n  username: \n  api_url: https://api.example.test\n"
                            f"  local_path: {folder}\n  sync_interval: 0\n  config_path: {home}/config.yaml\n"
                            f"  data_dir: {home}/data\n  log_path: {home}/logs/sync_client.log\n")
    renamed = run_cli(service_home, "--username", "ada", "--show-settings", "--json")
    settings = json.loads(renamed.stdout)
    assert settings["settings_label"] == "Current settings"
    assert (settings["settings"]["username"], settings["settings"]["local_path"],
            settings["settings"]["sync_interval"]) == ("ada", str(folder), 0)


def test_negative_interval_exits_2_and_changes_nothing(service_home, service):
    before = (service_home.root / "config.yaml").read_text()
    result = run_cli(service_home, "--sync-frequency", "-3")
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == "--sync-frequency must be 0 (manual only) or more minutes.\n"
    assert (service_home.root / "config.yaml").read_text() == before


def test_a_failed_action_reaches_the_user_with_the_services_words(service_home, service):
    failed = run_cli(service_home, "--checkin-project", "no-such-project")
    assert (failed.returncode, failed.stdout) == (1, "")
    assert failed.stderr.strip() and "Could not reach" not in failed.stderr


def test_a_token_the_service_does_not_hold_exits_1(service_home, service):
    (service_home.data_dir / "ipc-token").write_text("x" * 43)
    result = run_cli(service_home, "--status")
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == "Could not reach sync service: HTTP Error 401: Unauthorized\n"


def test_a_stopped_service_exits_1_within_the_time_out(service_home, service):
    service.stop()
    started = time.monotonic()
    result = run_cli(service_home, "--status")
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr.startswith("Could not reach sync service: ")
    assert time.monotonic() - started < 10


def test_password_from_standard_input_is_stored_and_never_in_the_process_list(service_home, service, tmp_path):
    password = "Secret-" + os.urandom(6).hex()
    process = subprocess.Popen([program("sync-cli"), "--username", "ada", "--password-stdin", "--local-path",
                                str(tmp_path)],
                               env=service_home.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    listed = subprocess.run(["ps", "-eo", "args"], capture_output=True, text=True).stdout
    out, err = process.communicate(password + "\n", timeout=60)
    listed += subprocess.run(["ps", "-eo", "args"], capture_output=True, text=True).stdout
    assert process.returncode == 0, err
    assert "--password-stdin" in listed  # the first listing saw the program waiting for its input
    assert password not in listed and password not in out
    assert password not in (service_home.root / "config.yaml").read_text()
    with sqlite3.connect(service_home.data_dir / "credentials.db") as connection:
        users = [row[0] for row in connection.execute("SELECT username FROM credentials")]
    assert "ada" in users


@pytest.mark.parametrize("rows, code", [(0, 0), (1, 10)])
def test_uninstall_check_with_the_service_stopped(service_home, service, rows, code):
    service.stop()
    db_path = service_home.data_dir / "project_sync.db"
    with sqlite3.connect(db_path) as connection:
        connection.execute("CREATE TABLE IF NOT EXISTS project_checkouts "
                           "(project_id TEXT PRIMARY KEY, base_version_id TEXT NOT NULL)")
        for index in range(rows):
            connection.execute("INSERT INTO project_checkouts (project_id, base_version_id) VALUES (?, 'v1')",
                               (f"p{index}",))
    assert run_cli(service_home, "--check-uninstall-safe").returncode == code
