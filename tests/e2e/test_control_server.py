"""The control interface as its clients meet it: curl against the real
sync-service on 127.0.0.1:18765, the token file, the settings routes, /stop,
and hostile input from raw sockets."""
import hashlib
import json
import os
import socket
import stat
import subprocess
import time

import pytest

PORT = 18765
BASE = f"http://127.0.0.1:{PORT}"


def curl(path, token=None, method="GET", body=None, authorization=None):
    """(status, parsed JSON body) of one request made by curl."""
    command = ["curl", "-s", "-S", "--max-time", "20", "-X", method, "-o", "-", "-w", "\n%{http_code}"]
    if authorization is None and token is not None:
        authorization = f"Bearer {token}"
    if authorization is not None:
        command += ["-H", f"Authorization: {authorization}"]
    if body is not None:
        command += ["-H", "Content-Type: application/json", "--data-binary", "@-"]
    result = subprocess.run(command + [BASE + path], input=body.encode() if isinstance(body, str) else body,
                            capture_output=True, check=True, timeout=30)
    text, _, status = result.stdout.decode().rpartition("\n")
    return int(status), json.loads(text)


def raw_exchange(request: bytes, timeout=20.0):
    """Sends bytes on a raw socket and returns everything the service answers until it closes."""
    with socket.create_connection(("127.0.0.1", PORT), timeout=timeout) as connection:
        connection.sendall(request)
        return read_until_closed(connection)


def read_until_closed(connection):
    received = b""
    while chunk := connection.recv(65536):
        received += chunk
    return received


def status_line(answer: bytes):
    return answer.split(b"\r\n", 1)[0].decode()


@pytest.fixture
def service(service_home, start_service):
    running = start_service(service_home)
    running.wait_for_log("Sync service HTTP IPC listening on 127.0.0.1:18765")
    running.token = (service_home.data_dir / "ipc-token").read_text()
    yield running
    if running.process.poll() is None:
        assert running.stop() == 0


def test_token_file_is_private_and_reused_across_restarts(service_home, start_service, service):
    token_path = service_home.data_dir / "ipc-token"
    assert len(service.token) == 43 and set(service.token) <= set(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")
    assert stat.S_IMODE(os.stat(token_path).st_mode) == 0o640
    assert service.stop() == 0
    token_path.write_text(service.token + "\n")  # edited by hand: the line break is trimmed
    again = start_service(service_home)
    deadline = time.monotonic() + 15
    while service_home.log_text().count("Sync service HTTP IPC listening") < 2:
        assert time.monotonic() < deadline and again.process.poll() is None, "the restarted service does not listen"
        time.sleep(0.1)
    assert curl("/status", service.token)[0] == 200
    assert token_path.read_text() == service.token + "\n"
    assert again.stop() == 0


def test_bearer_token_is_checked_before_routing(service):
    token = service.token
    assert curl("/status", authorization=f"Bearer {token} ")[0] == 200
    assert curl("/status/?x=1", token)[0] == 200
    assert curl("/status", authorization=f"bearer {token}") == (401, {"error": "Unauthorized"})
    assert curl("/status", authorization="Bearer " + token[:-1] + "x") == (401, {"error": "Unauthorized"})
    assert curl("/no-such-route") == (401, {"error": "Unauthorized"})
    assert curl("/no-such-route", token) == (404, {"error": "Unknown endpoint: GET /no-such-route"})
    assert curl("/no-such-route", token, "POST", "{not json") == (400, {"error": "Invalid JSON request body"})
    assert curl("/no-such-route", token, "POST", "{}") == (404, {"error": "Unknown endpoint: POST /no-such-route"})
    assert curl("/projects/sync", token, "POST", "[]") == (400, {"error": "JSON request body must be an object"})
    assert curl("/status", token, "DELETE")[0] == 501
    status, transfers = curl("/status/transfers", token)
    assert status == 200 and list(transfers) == ["sync_running", "project_index", "total_projects", "project",
                                                 "versions_done", "versions_total", "bytes_done", "bytes_expected",
                                                 "versions_failed", "versions_skipped"]
    assert curl("/status/transfers") == (401, {"error": "Unauthorized"})


def test_settings_are_saved_with_passwords_and_read_back_without(service, service_home, tmp_path):
    token = service.token
    storage = tmp_path / "versions"
    storage.mkdir()
    sent = {"username": "ada@example.com", "password": "login-secret-1", "storage_type": 0,
            "local_path": str(storage), "network_password": "share-secret-2", "sync_interval": 0}
    status, saved = curl("/settings", token, "PUT", json.dumps(sent))
    assert status == 200, saved
    assert list(saved) == ["username", "auth_mode", "api_url", "storage_type", "local_path", "network_path",
                           "network_domain", "network_username", "cloud_site", "cloud_library", "sync_interval",
                           "bandwidth_limit_kib_per_second"]
    assert (saved["username"], saved["local_path"], saved["sync_interval"]) == (sent["username"], str(storage), 0)
    status, loaded = curl("/settings", token)
    assert status == 200 and loaded == saved
    settings_file = (service_home.root / "config.yaml").read_text()
    for secret in ("login-secret-1", "share-secret-2"):
        assert secret not in json.dumps(loaded) and secret not in settings_file
    assert "password" not in loaded and "network_password" not in loaded


def test_settings_save_without_a_folder_is_invalid_input(service):
    assert curl("/settings", service.token, "PUT", "") == (
        400, {"error": "Select a local storage folder before saving."})


def test_stop_answers_then_refuses_connections_and_the_process_exits_zero(service):
    assert curl("/stop", service.token, "POST") == (202, {"stopping": True})
    deadline = time.monotonic() + 5
    while True:
        try:
            socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
        except ConnectionRefusedError:
            break
        except ConnectionResetError:
            pass  # accepted into the backlog as the listener closed: look again
        assert time.monotonic() < deadline, "the control port still accepts connections"
        time.sleep(0.05)
    assert service.process.poll() is None  # ending the process stays the runtime's business
    assert service.stop() == 0
    assert "Sync client service stopped" in service.home.log_text()


def test_hostile_input_is_refused_while_status_keeps_answering(service, service_home):
    token = service.token.encode()
    settings_path = service_home.root / "config.yaml"
    before = hashlib.sha256(settings_path.read_bytes()).hexdigest() if settings_path.exists() else None
    auth = b"Authorization: Bearer " + token + b"\r\n"

    def put_settings(body: bytes):
        return b"PUT /settings HTTP/1.1\r\n" + auth + b"Content-Length: %d\r\n\r\n" % len(body) + body

    cases = [
        ("request line of 1 MiB", b"GET /" + b"a" * (1 << 20) + b" HTTP/1.1\r\n\r\n", "431"),
        ("header block that never ends", b"GET /status HTTP/1.1\r\n" + b"X-More: yes\r\n" * 100_000, "431"),
        ("Content-Length of 10^12", b"PUT /settings HTTP/1.1\r\n" + auth + b"Content-Length: 1000000000000\r\n\r\n{",
         "413"),
        ("body not UTF-8", put_settings(b'{"username": "hostile-marker\xff\xfe"}'), "400"),
        ("JSON nested 100,000 deep", put_settings(b'{"username": ' + b"[" * 100_000 + b"]" * 100_000 + b"}"), "400"),
    ]
    for name, request, expected in cases:
        answer = raw_exchange(request)
        assert status_line(answer).split(" ")[1] == expected, name
        assert b"Server: SyncClientServiceHttp/1.0" in answer, name
        assert curl("/status", service.token)[0] == 200, name

    with socket.create_connection(("127.0.0.1", PORT), timeout=30) as stalled:
        stalled.sendall(b"PUT /settings HTTP/1.1\r\n" + auth + b"Content-Length: 100\r\n\r\n{\"username\"")
        started = time.monotonic()
        assert curl("/status", service.token)[0] == 200  # answered while the other connection stalls
        assert read_until_closed(stalled) == b""  # closed without an answer
        assert 8 <= time.monotonic() - started <= 20

    after = hashlib.sha256(settings_path.read_bytes()).hexdigest() if settings_path.exists() else None
    assert after == before
    log = service_home.log_text()
    assert service.token not in log and "hostile-marker" not in log
