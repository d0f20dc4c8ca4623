"""The control port against hostile local users, from raw sockets against the
real sync-service: slow and stalled clients that keep reconnecting must not
delay sync-cli or curl, cost threads or write settings; and a token file or
data folder planted by someone else is not trusted."""
import hashlib
import os
import pathlib
import socket
import stat
import statistics
import subprocess
import time

import pytest

from cli_support import run_cli
from conftest import program
from slow_clients import SLOW_HEADER, SlowClients
from test_control_server import curl

PORT = 18765
LISTENING = "Sync service HTTP IPC listening on 127.0.0.1:18765"
URL_SAFE = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")


@pytest.fixture
def service(service_home, start_service):
    (service_home.root / "config.yaml").write_text("sync_interval: 0\n")
    running = start_service(service_home)
    running.wait_for_log(LISTENING)
    running.token = (service_home.data_dir / "ipc-token").read_text()
    yield running
    if running.process.poll() is None:
        assert running.stop() == 0


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def settings_digest(home):
    path = home.root / "config.yaml"
    return hashlib.sha256(path.read_bytes()).hexdigest() if path.exists() else None


def timed(action):
    started = time.monotonic()
    outcome = action()
    return time.monotonic() - started, outcome


HALF_REQUEST = b"PUT /settings HTTP/1.0\r\nContent-Length: 100\r\n\r\n{\"username\": \"hostile"


@pytest.mark.parametrize("name, count, opening, drip", [
    ("1,000 connections sending one header byte per second", 1000, b"", SLOW_HEADER),
    ("64 connections that sent half a request and stalled", 64, HALF_REQUEST, b""),
])
def test_slow_clients_neither_delay_status_nor_cost_threads(service, service_home, name, count, opening, drip):
    pid = service.process.pid
    idle_threads = thread_count(pid)
    settings_before = settings_digest(service_home)
    cli_times, curl_times, threads_seen = [], [], []
    with SlowClients(("127.0.0.1", PORT), count, opening, drip) as attackers:
        time.sleep(1)
        # Long enough for the service's header deadline to close and the
        # attackers to reopen every connection at least once.
        deadline = time.monotonic() + 12
        while time.monotonic() < deadline:
            seconds, result = timed(lambda: run_cli(service_home, "--status", timeout=30))
            assert result.returncode == 0, (name, result.stderr)
            cli_times.append(seconds)
            seconds, (status, _) = timed(lambda: curl("/status", service.token))
            assert status == 200, name
            curl_times.append(seconds)
            threads_seen.append(thread_count(pid))
            time.sleep(0.2)
        reconnects = attackers.reconnects
    print(f"\n{name}: sync-cli --status median {statistics.median(cli_times) * 1000:.0f} ms, "
          f"max {max(cli_times) * 1000:.0f} ms; curl median {statistics.median(curl_times) * 1000:.0f} ms, "
          f"max {max(curl_times) * 1000:.0f} ms; {len(cli_times)} rounds, {reconnects} reconnects; "
          f"threads idle {idle_threads}, at most {max(threads_seen)}")
    assert reconnects >= count, "the service never closed the slow connections"
    assert max(cli_times) < 1.0 and max(curl_times) < 1.0, name
    assert max(threads_seen) == idle_threads, name
    assert settings_digest(service_home) == settings_before, name
    assert service.process.poll() is None


def plant_one_letter(token_path, elsewhere):
    token_path.write_text("a")
    token_path.chmod(0o640)


def plant_world_readable(token_path, elsewhere):
    token_path.write_text("k3Y-_token0123456789abcdefghijklmnopqrstuvw")
    token_path.chmod(0o666)


def plant_link(token_path, elsewhere):
    elsewhere.write_text("k3Y-_token0123456789abcdefghijklmnopqrstuvw")
    elsewhere.chmod(0o640)
    token_path.symlink_to(elsewhere)


@pytest.mark.parametrize("plant", [plant_one_letter, plant_world_readable, plant_link])
def test_a_token_file_the_service_cannot_vouch_for_is_replaced(service_home, start_service, tmp_path, plant):
    token_path = service_home.data_dir / "ipc-token"
    elsewhere = tmp_path / "planted-token"
    plant(token_path, elsewhere)
    planted = elsewhere.read_text() if elsewhere.exists() else token_path.read_text()
    running = start_service(service_home)
    running.wait_for_log(LISTENING)
    token = token_path.read_text()
    assert token != planted and len(token) == 43 and set(token) <= URL_SAFE
    assert stat.S_ISREG(os.lstat(token_path).st_mode) and stat.S_IMODE(os.stat(token_path).st_mode) == 0o640
    assert curl("/status", token)[0] == 200
    assert curl("/status", planted) == (401, {"error": "Unauthorized"})
    assert run_cli(service_home, "--status").returncode == 0
    if elsewhere.exists():
        assert elsewhere.read_text() == planted, "the link's target is left alone"
    log = service_home.log_text()
    assert "Control token file" in log and "a new token replaces it" in log
    assert token not in log
    assert len(planted) == 1 or planted not in log
    assert running.stop() == 0


def test_a_data_folder_that_is_a_link_stops_the_service(tmp_path, service_home):
    real = tmp_path / "real-data"
    service_home.data_dir.rename(real)
    service_home.data_dir.symlink_to(real)
    done = subprocess.run([program("sync-service")], env=service_home.env(), capture_output=True, text=True,
                          timeout=30)
    assert done.returncode != 0
    assert f"The data folder {service_home.data_dir} is a symbolic link" in done.stderr
    assert not (real / "ipc-token").exists() and not (real / "sync-service.lock").exists()


def test_a_home_that_is_a_link_is_the_operators_choice(tmp_path, service_home, start_service):
    linked = tmp_path / "linked-home"
    linked.symlink_to(service_home.root)
    running = start_service(service_home, env=service_home.env(SYNC_CLIENT_HOME=str(linked)))
    running.wait_for_log(LISTENING)
    assert pathlib.Path(service_home.data_dir / "ipc-token").exists()
    assert running.stop() == 0
