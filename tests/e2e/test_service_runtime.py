"""The service's life cycle as an operator sees it: start, stop on a signal,
survival of a broken pipe, and refusal to start, with the configuration
error's status 78 (EX_CONFIG), without a usable log key, on a settings file
it cannot read or with the control port taken."""
import signal
import socket
import subprocess
import time

import pytest

from conftest import build_facts, program


def started_line():
    return "Sync client service started on 127.0.0.1:%d" % build_facts()["control_port"]


def test_sigterm_stops_in_order_with_exit_zero(service_home, start_service):
    service = start_service(service_home)
    service.wait_for_log(started_line())
    assert service.stop(signal.SIGTERM) == 0
    records = service_home.log_records()
    messages = [record.split(" | ", 2)[2] for record in records]
    order = ["Sync client version: " + build_facts()["release_version"], "TLS runtime diagnostics [service_startup]: ",
             "Sync client service stop requested", "Sync service scheduler stopped", "Sync client service stopped"]
    positions = [next(i for i, message in enumerate(messages) if message.startswith(text)) for text in order]
    assert positions == sorted(positions)
    diagnostics = messages[positions[1]]
    assert '"error"' not in diagnostics and '"system_trust_store_in_use": true' in diagnostics
    # Run from the build folder, not the install folder (scripts/test-install sees true).
    assert '"packaged": false' in diagnostics
    assert messages[-1] == "Sync client service stopped"


def test_a_broken_pipe_does_not_end_the_service(service_home, start_service):
    # What a peer closing a connection mid-write raises in the writing thread.
    service = start_service(service_home)
    service.wait_for_log(started_line())
    service.process.send_signal(signal.SIGPIPE)
    time.sleep(0.5)
    assert service.process.poll() is None, "the service ended on SIGPIPE"
    assert service.stop(signal.SIGTERM) == 0
    assert service_home.log_records()[-1].endswith("Sync client service stopped")


def nested_aliases():
    """Nine anchors of nine aliases each: a few hundred bytes standing for 9^9 values."""
    lines = ["a: &a [x, x, x, x, x, x, x, x, x]"]
    for name in "bcdefghi":
        lines.append("%s: &%s [%s]" % (name, name, ", ".join(["*" + chr(ord(name) - 1)] * 9)))
    return "\n".join(lines) + "\n"


EX_CONFIG = 78


def refused_start(service_home):
    result = subprocess.run([program("sync-service")], env=service_home.env(), capture_output=True, text=True,
                            timeout=20)
    assert result.returncode == EX_CONFIG, (result.returncode, result.stderr)
    return result.stderr


@pytest.mark.parametrize("settings", ["window: " + "[" * 15000 + "]" * 15000 + "\n", nested_aliases(), "a: [b\n"],
                         ids=["nested-15000-deep", "nested-aliases", "unclosed-list"])
def test_a_settings_file_it_cannot_read_refuses_the_start_and_stays(service_home, settings):
    # A hostile or broken file is read within bounds and never crashes the
    # service; it refuses instead of running on defaults, and keeps the file.
    config = service_home.root / "config.yaml"
    config.write_text("username: operator\n" + settings)
    stderr = refused_start(service_home)
    assert "The settings file %s cannot be read" % config in stderr
    assert config.read_text() == "username: operator\n" + settings
    assert "Failed to load YAML settings from" not in service_home.log_text()
    assert "Sync service scheduler started" not in service_home.log_text()


@pytest.mark.parametrize("key, message", [(None, "Encrypted logging requires a public key"),
                                          ("bm90IGEga2V5\n", "must be base64 of 32 bytes")], ids=["missing", "bad"])
def test_no_usable_log_key_refuses_to_start(service_home, key, message):
    key_file = service_home.data_dir / "logging_public_key.b64"
    if key is None:
        key_file.unlink()
    else:
        key_file.write_text(key)
    assert message in refused_start(service_home)
    assert not list(service_home.logs_dir.glob("sync_client.log*"))


def test_busy_control_port_fails_while_building(service_home):
    with socket.socket() as taken:
        taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        taken.bind(("127.0.0.1", build_facts()["control_port"]))
        taken.listen()
        stderr = refused_start(service_home)
    assert "The control port 127.0.0.1:%d is taken" % build_facts()["control_port"] in stderr
    text = service_home.log_text()
    assert "Sync service scheduler started" not in text
    assert "Sync client version" not in text
