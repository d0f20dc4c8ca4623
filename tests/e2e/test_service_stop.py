"""A stop that always comes: SIGTERM ends the real sync-service with status 0
within 10 s whatever the stand-in's cloud does (no answer from the token
endpoint or GraphQL, a stalled download or upload), in any phase, with
nothing on standard error and "Sync client service stopped" last in the
log; and a token endpoint that does not answer does not hold the start-up."""
import datetime
import json
import pathlib
import signal
import subprocess
import time

import pytest

from cli_support import run_cli
from conftest import program
from test_project_checkout import PALLETIZER
from test_service_sync import DEMO_USER, PRESS, Machine, assert_rows_are_whole_files

# The product's promise; the waits below leave it its whole margin.
STOP_SECONDS = 10.0
NO_ANSWER = 120  # seconds a stalled face keeps the client waiting
STARTED = "Sync service HTTP IPC listening on 127.0.0.1:"


@pytest.fixture(scope="module")
def cloud(deployment_cloud):
    return deployment_cloud


@pytest.fixture
def machine(service_home, stand_in, tmp_path):
    return Machine(service_home, stand_in, tmp_path)


def wait_for_request(cloud, face, timeout=60.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if cloud.admin.requests(face=face):
            return
        time.sleep(0.1)
    raise AssertionError("no %s request reached the stand-in" % face)


def prepare_with_tokens(machine, deployment, lifetime_seconds, **extra):
    """Saved password-login tokens of the given lifetime (a refresh is due
    within 300 s), and no password to sign in with."""
    issued = machine.cloud.admin.issue_tokens(DEMO_USER, deployment["app_client_id"])
    expiry = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=lifetime_seconds)
    machine.prepare(settings={"password": ""}, **extra,
                    password_auth={"id_token": issued["id_token"], "refresh_token": issued["refresh_token"],
                                   "expires_at": expiry.isoformat()})


def assert_stops_cleanly(service, stop_signal=signal.SIGTERM):
    started = time.monotonic()
    service.process.send_signal(stop_signal)
    status = service.process.wait(timeout=60)
    elapsed = time.monotonic() - started
    out, err = service.process.communicate()
    assert status == 0
    assert elapsed < STOP_SECONDS, "stopped after %.1f s" % elapsed
    assert (out, err) == ("", "")
    records = service.home.log_records()
    assert records[-1].endswith("| Sync client service stopped"), records[-3:]


@pytest.mark.parametrize("stop_signal", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "SIGINT"])
def test_a_silent_token_endpoint_holds_neither_the_start_up_nor_the_stop(machine, start_service, deployment,
                                                                         stop_signal):
    prepare_with_tokens(machine, deployment, 100, selected=[PRESS])
    for face in ("token", "graphql"):
        machine.cloud.admin.add_fault(face=face, delay_seconds=NO_ANSWER, count=-1)
    spawned = time.monotonic()
    service = start_service(machine.home, machine.env())
    service.wait_for_log(STARTED, timeout=30)
    assert time.monotonic() - spawned < STOP_SECONDS, "the control port listened only after the token endpoint"
    wait_for_request(machine.cloud, "token")  # the start-up sync's refresh, waiting for its answer
    time.sleep(1)
    assert len(machine.cloud.admin.requests(face="token")) == 1, "refreshed more than once at start-up"
    assert_stops_cleanly(service, stop_signal)


def test_a_stop_while_building_ends_a_sign_in_the_cloud_does_not_answer(machine, start_service):
    # Signed in by password with no saved token: building the service signs in first.
    machine.prepare(selected=[PRESS])
    machine.cloud.admin.add_fault(face="graphql", delay_seconds=NO_ANSWER, count=-1)
    service = start_service(machine.home, machine.env())
    wait_for_request(machine.cloud, "public_graphql")
    assert_stops_cleanly(service)
    assert "Sync client service stop requested" in machine.home.log_text()


def test_sigterm_while_the_lock_event_connection_waits_for_its_handshake(machine, start_service, deployment):
    prepare_with_tokens(machine, deployment, 3600, sync_interval=0)
    machine.cloud.admin.add_fault(face="events", delay_seconds=NO_ANSWER, count=-1)
    service = start_service(machine.home, machine.env())
    wait_for_request(machine.cloud, "events")
    assert_stops_cleanly(service)


def trigger_sync(machine, fault):
    machine.cloud.admin.add_fault(**fault)
    done = run_cli(machine.home, "--sync-now")
    assert done.returncode == 0, done.stderr


def start_checkin(machine, fault):
    """Checks a project out, then starts checking it in with the upload stalled."""
    done = run_cli(machine.home, "--json", "--lock-project", PALLETIZER)
    assert done.returncode == 0, done.stderr
    sandbox = pathlib.Path(json.loads(done.stdout)["project_checkout"]["checkout"]["sandbox_root"])
    (sandbox / "Palletizer_Cell" / "PLC" / "POUs" / "MAIN.TcPOU").write_bytes(b"PROGRAM MAIN\nEND_PROGRAM\n")
    machine.cloud.admin.add_fault(**fault)
    return subprocess.Popen([program("sync-cli"), "--checkin-project", PALLETIZER, "--checkin-message", "stopped"],
                            env=machine.home.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


# phase: (fault of the stand-in, the face that then waits, what starts the phase)
PHASES = {
    "listing": ({"face": "assets_graphql", "delay_seconds": NO_ANSWER, "count": -1}, "assets_graphql", trigger_sync),
    "download": ({"face": "storage_get", "stall_after_bytes": 64, "count": -1}, "storage_get", trigger_sync),
    "upload": ({"face": "storage_put", "delay_seconds": NO_ANSWER, "count": -1}, "storage_put", start_checkin),
}


@pytest.mark.parametrize("phase", PHASES)
def test_sigterm_in_a_phase_that_waits_for_the_cloud(machine, start_service, phase):
    fault, face, start = PHASES[phase]
    machine.prepare(sync_interval=0, selected=[PRESS])  # manual only: nothing runs until asked
    service = start_service(machine.home, machine.env())
    service.wait_for_log(STARTED, timeout=60)
    client = start(machine, fault)
    wait_for_request(machine.cloud, face)
    time.sleep(0.5)
    assert_stops_cleanly(service)
    assert_rows_are_whole_files(machine.cloud, machine.stored_rows())
    if client is not None:
        client.communicate(timeout=60)
        assert client.returncode != 0  # the check-in did not happen, and says so
