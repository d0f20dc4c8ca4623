"""sync-cli against a scripted control interface: the result map and its
printing, the settings update rules, and each failure's exit code, with
nothing on standard output when a run fails."""
import json
import signal
import sqlite3
import subprocess
import time

import pytest

from cli_support import ControlPeer, run_cli
from conftest import program

STATUS = {"service_running": True, "sync_running": False, "scheduler_running": True,
          "last_sync_started_at": "", "last_sync_finished_at": "", "last_error": "",
          "sync_progress": {"state": "idle", "message": "Syncing project 1 of 2", "project_index": 0,
                            "total_projects": 0, "project": ""},
          "sync_status": "Idle", "lock_event_revision": 0, "lock_events_connected": False}
SETTINGS = {"username": "ada", "auth_mode": "password", "api_url": "https://api.example.test", "storage_type": 1,
            "local_path": "", "network_path": "\\\\nas\\share", "network_domain": "CORP",
            "network_username": "svc", "cloud_site": "", "cloud_library": "", "sync_interval": 15}


@pytest.fixture
def peer(service_home):
    peer = ControlPeer()
    peer.route("GET", "/status", STATUS)
    peer.route("GET", "/settings", SETTINGS)
    yield peer
    peer.close()


def cli(service_home, peer, *arguments, **kwargs):
    return run_cli(service_home, "--port", str(peer.port), *arguments, **kwargs)


def sent(peer, method, path):
    return [json.loads(r["body"]) if r["body"] else None
            for r in peer.requests() if (r["method"], r["path"]) == (method, path)]


def test_no_options_prints_the_status_only_and_idle_despite_a_progress_message(service_home, peer):
    result = cli(service_home, peer)
    assert result.returncode == 0, result.stderr
    assert result.stdout == ("Service status:\n  service_running: True\n  scheduler_running: True\n"
                             "  sync_running: False\n  sync_status: Idle\n")
    as_json = cli(service_home, peer, "--json")
    assert json.loads(as_json.stdout) == {"status": STATUS}


def test_show_checkouts_alone_has_no_status_section_until_asked(service_home, peer):
    peer.route("GET", "/projects/checkouts", {"checkouts": [{"project_id": "p1"}]})
    alone = cli(service_home, peer, "--show-checkouts")
    assert alone.stdout == 'Active checkouts.\n[\n  {\n    "project_id": "p1"\n  }\n]\n'
    both = cli(service_home, peer, "--show-checkouts", "--status")
    assert both.stdout.startswith(alone.stdout) and both.stdout[len(alone.stdout):].startswith("Service status:\n")


def test_actions_run_in_their_fixed_order_whatever_the_command_line_order(service_home, peer):
    for path in ("/projects/open-path", "/projects/discard-checkout", "/projects/checkin", "/projects/unlock",
                 "/projects/checkout", "/sync-now"):
        peer.route("POST", path, {"done": path})
    peer.route("PUT", "/settings", SETTINGS)
    result = cli(service_home, peer, "--open-path-project", "p5", "--discard-checkout", "p4", "--checkin-project",
                 "p3", "--unlock-project", "p2", "--lock-project", "p1", "--sync-now", "--username", "ada",
                 "--unlock-message", "bye", "--json")
    assert result.returncode == 0, result.stderr
    order = [(r["method"], r["path"]) for r in peer.requests()]
    assert order == [("GET", "/settings"), ("PUT", "/settings"), ("POST", "/sync-now"),
                     ("POST", "/projects/checkout"), ("POST", "/projects/unlock"), ("POST", "/projects/checkin"),
                     ("POST", "/projects/discard-checkout"), ("POST", "/projects/open-path")]
    assert sent(peer, "POST", "/projects/discard-checkout") == [{"project_id": "p4", "message": "bye"}]
    printed = json.loads(result.stdout)
    assert list(printed) == sorted(["settings", "settings_label", "sync_now", "project_checkout", "project_unlock",
                                    "project_checkin", "discard_checkout", "open_path"])


def test_username_alone_keeps_every_other_setting_and_the_stored_password(service_home, peer):
    peer.route("PUT", "/settings", SETTINGS)
    result = cli(service_home, peer, "--username", "grace")
    assert result.returncode == 0, result.stderr
    [saved] = sent(peer, "PUT", "/settings")
    assert saved["username"] == "grace" and saved["password"] == ""
    for key in ("api_url", "storage_type", "network_path", "network_domain", "network_username", "sync_interval"):
        assert saved[key] == SETTINGS[key], key


def test_local_path_switches_to_local_storage_and_prints_the_service_paths(service_home, peer):
    peer.route("PUT", "/settings", dict(SETTINGS, storage_type=0, local_path="/srv/versions"))
    result = cli(service_home, peer, "--local-path", "/srv/versions", "--sync-frequency", "0")
    [saved] = sent(peer, "PUT", "/settings")
    assert (saved["storage_type"], saved["local_path"], saved["sync_interval"]) == (0, "/srv/versions", 0)
    home = service_home.root
    assert result.stdout == ("Saved settings:\n  username: ada\n  api_url: https://api.example.test\n"
                             "  local_path: /srv/versions\n  sync_interval: 15\n"
                             f"  config_path: {home}/config.yaml\n  data_dir: {home}/data\n"
                             f"  log_path: {home}/logs/sync_client.log\n")


def test_show_settings_with_an_update_prints_the_settings_fetched_after_the_save(service_home, peer):
    peer.route("PUT", "/settings", SETTINGS)
    peer.route("GET", "/settings", bodies=[SETTINGS, dict(SETTINGS, username="after-save")])
    result = cli(service_home, peer, "--username", "x", "--show-settings")
    assert result.stdout.startswith("Current settings:\n  username: after-save\n")
    assert "Saved settings" not in result.stdout


def test_password_from_standard_input_is_saved(service_home, peer):
    peer.route("PUT", "/settings", SETTINGS)
    result = cli(service_home, peer, "--password-stdin", input_text="pa ss word\n")
    assert result.returncode == 0, result.stderr
    assert sent(peer, "PUT", "/settings")[0]["password"] == "pa ss word"
    empty = cli(service_home, peer, "--password-stdin", input_text="")
    assert (empty.returncode, empty.stdout) == (2, "")
    assert "--password-stdin read no password" in empty.stderr


@pytest.mark.parametrize("arguments, route, code, message", [
    (["--checkin-project", "p9"], ("POST", "/projects/checkin", 500, '{"error": "No checkout for project p9"}'),
     1, "No checkout for project p9\n"),
    (["--checkin-project", "p9"], ("POST", "/projects/checkin", 500, ""), 1, "Internal Server Error\n"),
    (["--unlock-project", "p9"], None, 1, "Unknown endpoint: POST /projects/unlock\n"),
    (["--status"], ("GET", "/status", 401, '{"error": "Unauthorized"}'), 1,
     "Could not reach sync service: HTTP Error 401: Unauthorized\n"),
    (["--status"], ("GET", "/status", 200, "<html>"), 2, None),
    (["--sync-frequency", "-1"], None, 2, "--sync-frequency must be 0 (manual only) or more minutes.\n"),
    (["--show-checkouts", "--status"], ("GET", "/status", 500, '{"error": "late failure"}'), 1, "late failure\n"),
])
def test_failures_exit_with_their_code_and_print_nothing_on_standard_output(service_home, peer, arguments, route,
                                                                            code, message):
    peer.route("GET", "/projects/checkouts", {"checkouts": []})
    if route:
        method, path, status, body = route
        peer.route(method, path, body, status=status)
    result = cli(service_home, peer, *arguments)
    assert (result.returncode, result.stdout) == (code, "")
    if message:
        assert result.stderr == message
    else:
        assert "invalid JSON" in result.stderr


def test_negative_interval_is_refused_after_fetching_the_settings_and_saves_nothing(service_home, peer):
    cli(service_home, peer, "--sync-frequency", "-5")
    assert [(r["method"], r["path"]) for r in peer.requests()] == [("GET", "/settings")]


def test_usage_errors_print_usage_and_error(service_home, peer):
    result = cli(service_home, peer, "--sync")
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr.startswith("usage: sync-client-cli [-h]")
    assert result.stderr.endswith("sync-client-cli: error: ambiguous option: --sync could match --sync-frequency, "
                                  "--sync-interval, --sync-now\n")
    assert peer.requests() == []


def test_history_as_table_and_as_json(service_home, peer):
    entry = {"project": "Line A", "version": "3", "commit_message": "fix", "timestamp": "01/31/2025 09:15 AM",
             "size": "1.2 KB", "ide_type": "tia", "ide_version": "V17", "path": "/v/a.zip"}
    peer.route("GET", "/history", {"history": [entry]})
    table = cli(service_home, peer, "--history")
    assert table.stdout == ("Sync history:\nTime                 Project  Version  Size    IDE  Message\n"
                            "01/31/2025 09:15 AM  Line A   3        1.2 KB  tia  fix\n")
    assert json.loads(cli(service_home, peer, "--history", "--json").stdout) == {"history": [entry]}


def running(index, total, done, versions_total, project):
    return ({"sync_running": True, "last_error": "", "sync_progress": {"project_index": index}},
            {"sync_running": True, "project_index": index, "total_projects": total, "project": project,
             "versions_done": done, "versions_total": versions_total, "bytes_done": done * 1024,
             "bytes_expected": versions_total * 1024})


def script_sync(peer, steps, last_error="", last_sync_result=None):
    ended = {"sync_running": False, "last_error": last_error}
    if last_sync_result:
        ended["last_sync_result"] = last_sync_result
    statuses = [status for status, _ in steps] + [ended]
    transfers = [transfer for _, transfer in steps] + [steps[-1][1]]
    peer.route("POST", "/sync-now", {"accepted": True, "sync_running": True, "message": "Sync started"})
    peer.route("GET", "/status", bodies=statuses)
    peer.route("GET", "/status/transfers", bodies=transfers)


def test_wait_piped_prints_one_line_per_project_and_ends_with_all_versions_done(service_home, peer):
    script_sync(peer, [running(1, 2, 0, 3, "Line A"), running(1, 2, 2, 3, "Line A"), running(2, 2, 3, 3, "Line B")])
    result = cli(service_home, peer, "--sync-now", "--wait")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[-2:] == ["Project 1/2 Line A | versions 2/3 | 2.0 KiB of 3.0 KiB",
                          "Project 2/2 Line B | versions 3/3 | 3.0 KiB of 3.0 KiB"]
    assert lines[0] == "Sync requested."


def test_wait_for_a_failing_sync_exits_1_with_the_services_error(service_home, peer):
    script_sync(peer, [running(1, 1, 0, 1, "Line A")], last_error="Storage folder is not writable")
    result = cli(service_home, peer, "--sync-now", "--wait")
    assert result.returncode == 1
    assert result.stderr == "Sync failed: Storage folder is not writable\n"


def test_wait_names_each_failed_version_and_how_many_the_service_left_unnamed(service_home, peer):
    failures = [{"project": "Line A", "version": str(n), "error": "HTTP 500"} for n in (1, 2)]
    result = {"outcome": "failed", "message": "7 of 9 versions failed to download", "versions_failed": 7,
              "failures": failures}
    script_sync(peer, [running(1, 1, 0, 9, "Line A")], last_error="7 of 9 versions failed to download",
                last_sync_result=result)
    done = cli(service_home, peer, "--sync-now", "--wait")
    assert done.returncode == 1
    assert done.stderr.splitlines() == ["Sync failed: 7 of 9 versions failed to download",
                                        "  Line A version 1: HTTP 500", "  Line A version 2: HTTP 500",
                                        "  7 versions failed in all; the service log names each one."]


@pytest.mark.parametrize("database, code, output", [
    (None, 0, "No local project checkouts found.\n"),
    ("empty-table", 0, "No local project checkouts found.\n"),
    ("checkout", 10, "Local project checkouts must be resolved before uninstalling.\n"),
    ("garbage", 11, ""),
])
def test_uninstall_check_reads_the_database_without_the_service(service_home, database, code, output):
    db_path = service_home.data_dir / "project_sync.db"
    if database == "garbage":
        db_path.write_bytes(b"this is not a database file" * 100)
    elif database:
        with sqlite3.connect(db_path) as connection:
            connection.execute("CREATE TABLE project_checkouts (project_id TEXT PRIMARY KEY)")
            if database == "checkout":
                connection.execute("INSERT INTO project_checkouts VALUES ('p1')")
    result = run_cli(service_home, "--check-uninstall-safe", "--port", "1")
    assert (result.returncode, result.stdout) == (code, output)
    if code == 11:
        assert result.stderr.startswith("Could not verify local checkout state: ")


def test_unreachable_service_exits_1_promptly(service_home):
    result = run_cli(service_home, "--port", "1", "--status")
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr.startswith("Could not reach sync service: ")


def test_wait_on_a_terminal_redraws_one_progress_line_in_place(service_home, peer, tmp_path):
    steps = [running(1, 1, done, 40, "Line A") for done in range(40)]
    script_sync(peer, steps)
    session = "cli-wait"
    # A private tmux server, so the program runs in this test's network namespace.
    tmux = ["tmux", "-S", str(tmp_path / "tmux.sock")]
    command = f"{program('sync-cli')} --port {peer.port} --sync-now --wait; sleep 30"
    env_args = ["-e", f"SYNC_CLIENT_HOME={service_home.root}"]
    subprocess.run([*tmux, "new-session", "-d", "-x", "160", "-y", "20", "-s", session, *env_args, command],
                   check=True)
    try:
        def pane():
            return subprocess.run([*tmux, "capture-pane", "-p", "-t", session], capture_output=True, text=True,
                                  check=True).stdout.rstrip("\n").splitlines()
        time.sleep(2.5)
        first = pane()
        time.sleep(2)
        second = pane()
    finally:
        subprocess.run([*tmux, "kill-server"], check=False)
    progress = [[line for line in capture if line.startswith("Project 1/1 Line A")] for capture in (first, second)]
    # One progress line in each capture, the same place on the screen, with other figures.
    assert len(progress[0]) == 1 and len(progress[1]) == 1, (first, second)
    assert first.index(progress[0][0]) == second.index(progress[1][0])
    assert progress[0] != progress[1]
    assert "/s [" in progress[1][0]


def test_wait_with_json_keeps_standard_output_one_document(service_home, peer):
    script_sync(peer, [running(1, 1, 1, 1, "Line A")])
    result = cli(service_home, peer, "--sync-now", "--wait", "--json")
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout)["sync_now"]["accepted"] is True
    assert result.stderr == "Project 1/1 Line A | versions 1/1 | 1.0 KiB of 1.0 KiB\n"


def test_ctrl_c_stops_waiting_but_not_the_sync(service_home, peer):
    script_sync(peer, [running(1, 1, 0, 5, "Line A")] * 40)  # ten seconds of a running sync
    process = subprocess.Popen([program("sync-cli"), "--port", str(peer.port), "--sync-now", "--wait"],
                               env=service_home.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(1.5)
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=10)
    assert process.returncode == -signal.SIGINT  # a calling shell sees Ctrl-C and stops too
    assert err == "Stopped waiting; the sync goes on in the service.\n"
    paths = {(r["method"], r["path"]) for r in peer.requests()}
    # The peer has no event stream (404), as an older service: the wait polls.
    assert paths == {("POST", "/sync-now"), ("GET", "/events?since=0&timeout=0"), ("GET", "/status"),
                     ("GET", "/status/transfers")}
