"""What the cloud sends cannot take the service down: the real sync-service
against stand-in answers nested too deep, too large, or carrying a malformed
refreshed token, a saved token the API refuses, and a sync interval too large
to wait for."""
import datetime
import json
import time
import urllib.request

import pytest

from conftest import build_facts
from cli_support import run_cli
from test_service_sync import PRESS, SYNC_RETURNED, Machine, wait_until

DEMO_USER = "demo@example.com"
MAX_ANSWER_BYTES = 32 << 20  # GraphQLManager::MAX_ANSWER_BYTES
ANSWER_REFUSED = "GraphQL answer refused"


@pytest.fixture(scope="module")
def cloud(deployment_cloud):
    return deployment_cloud


@pytest.fixture
def machine(service_home, stand_in, tmp_path, deployment):
    stand_in.admin.settings(user_pool_id=deployment["user_pool_id"])
    return Machine(service_home, stand_in, tmp_path)


def status(machine):
    request = urllib.request.Request("http://127.0.0.1:%d/status" % build_facts()["control_port"], headers={
        "Authorization": "Bearer " + (machine.home.data_dir / "ipc-token").read_text().strip()})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.loads(answer.read())


def finished_status(machine, timeout=120):
    """The status once the first sync ended, whichever way."""
    answers = []

    def finished():
        try:
            answers.append(status(machine))
        except OSError:  # not listening yet
            return False
        last = answers[-1]
        return not last["sync_running"] and (last["last_error"] or last["last_sync_finished_at"])

    wait_until(finished, timeout=timeout, what="the first sync to end")
    return answers[-1]


def memory_kib(service, field):
    """VmRSS (resident now) or VmHWM (resident at the peak) of the service."""
    for line in open("/proc/%d/status" % service.process.pid):
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise AssertionError("no " + field)


def log_bytes(machine):
    return sum(path.stat().st_size for path in machine.home.logs_dir.glob("sync_client.log*"))


def project_listings(machine):
    return [entry for entry in machine.cloud.admin.requests(face="assets_graphql")
            if entry["operation"] == "ReadAllProjects"]


def test_an_answer_nested_thirty_thousand_levels_fails_the_sync_and_the_service_answers(machine, start_service):
    machine.prepare(selected=[PRESS])
    machine.cloud.admin.add_fault(face="assets_graphql", operation="ReadAllProjects", answer_nesting=30000, count=-1)
    service = start_service(machine.home, machine.env())
    service.wait_for_log(ANSWER_REFUSED, timeout=60)
    answer = finished_status(machine)
    assert answer["service_running"]
    assert "nested deeper than 128 levels" in answer["last_error"]
    assert machine.stored_rows() == []
    assert service.stop() == 0


def test_the_largest_interval_starts_no_second_sync(machine, start_service):
    machine.prepare(selected=[PRESS])
    service = start_service(machine.home, machine.env(SYNC_CLIENT_TEST_SECONDS_PER_MINUTE="1"))
    service.wait_for_log(SYNC_RETURNED, timeout=60)
    changed = run_cli(machine.home, "--sync-frequency", "2147483647")
    assert changed.returncode == 0, changed.stderr
    service.wait_for_log("Sync service interval set to 525600 minute(s)")
    listings = len(project_listings(machine))
    time.sleep(5)
    assert len(project_listings(machine)) == listings
    assert machine.home.log_text().count(SYNC_RETURNED) == 1
    assert service.stop() == 0


def test_a_malformed_refreshed_token_is_refused_and_the_next_refresh_succeeds(machine, start_service, deployment):
    issued = machine.cloud.admin.issue_tokens(DEMO_USER, deployment["app_client_id"])
    soon = (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=100)).isoformat()
    machine.prepare(selected=[PRESS], settings={"password": ""},
                    password_auth={"id_token": issued["id_token"], "refresh_token": issued["refresh_token"],
                                   "expires_at": soon})
    machine.cloud.admin.add_fault(face="token", status=200,
                                  body={"id_token": "not.a.jwt", "access_token": "x", "expires_in": 3600})
    service = start_service(machine.home, machine.env())
    service.wait_for_log(SYNC_RETURNED, timeout=60)
    service.wait_for_log("carried an id_token that is not a token of this user pool")
    time.sleep(11)  # a failed refresh is not asked again for 10 s
    synced = run_cli(machine.home, "--sync-now", "--wait", timeout=120)
    assert synced.returncode == 0, synced.stdout + synced.stderr
    assert service.stop() == 0

    # The first grant got the malformed token; a later one, with the same
    # refresh token, got a real one.
    grants = machine.cloud.admin.requests(face="token")
    assert grants[0].get("fault") and len(grants) >= 2
    assert all(grant["body"]["refresh_token"] == issued["refresh_token"] for grant in grants)
    log = machine.home.log_text()
    refused = log.index("carried an id_token that is not a token of this user pool")
    assert log.index("Password auth token refreshed successfully") > refused
    saved = machine.drive({"op": "read"})["password_auth"]
    assert saved["id_token"] not in ("not.a.jwt", issued["id_token"]) and saved["id_token"].count(".") == 2
    assert datetime.datetime.fromisoformat(saved["expires_at"]) > \
        datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(minutes=30)
    assert len(machine.stored_rows()) == 2


@pytest.mark.parametrize("refresh_revoked", [False, True], ids=["refresh works", "refresh refused"])
def test_a_refused_saved_token_leads_to_one_refresh_before_giving_up(machine, start_service, deployment,
                                                                     refresh_revoked):
    issued = machine.cloud.admin.issue_tokens(DEMO_USER, deployment["app_client_id"])
    later = (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=1)).isoformat()
    machine.prepare(selected=[PRESS], settings={"password": ""},
                    password_auth={"id_token": issued["id_token"], "refresh_token": issued["refresh_token"],
                                   "expires_at": later})
    # Unexpired by its saved expiry, yet refused by the API.
    machine.cloud.admin.revoke(token=issued["id_token"])
    if refresh_revoked:
        machine.cloud.admin.revoke(token=issued["refresh_token"])
    service = start_service(machine.home, machine.env())
    answer = finished_status(machine)
    assert service.stop() == 0

    assert len(machine.cloud.admin.requests(face="token")) == 1
    assert "The cloud API refused the saved password token; refreshing it once" in machine.home.log_text()
    if refresh_revoked:
        assert answer["last_error"] and machine.stored_rows() == []
    else:
        assert answer["last_error"] == "" and len(machine.stored_rows()) == 2
        assert machine.drive({"op": "read"})["password_auth"]["id_token"] != issued["id_token"]


@pytest.mark.parametrize("size, syncs", [(MAX_ANSWER_BYTES + 1, False), (MAX_ANSWER_BYTES, True)],
                         ids=["past the bound", "at the bound"])
def test_an_answer_past_the_size_bound_fails_within_bounded_memory_and_log(machine, start_service, size, syncs):
    machine.prepare(selected=[PRESS])
    machine.cloud.admin.add_fault(face="assets_graphql", operation="ReadAllProjects", pad_answer_to_bytes=size)
    service = start_service(machine.home, machine.env())
    answer = finished_status(machine)
    assert project_listings(machine)[0].get("fault")
    log = machine.home.log_text()
    if syncs:
        assert answer["last_error"] == ""
        assert len(machine.stored_rows()) == 2
        assert '"summary": {"bytes": %d, "list_lengths": {"data.readAllProjects.items": 6}}' % size in log
    else:
        assert "larger than %d bytes" % MAX_ANSWER_BYTES in answer["last_error"]
        assert ANSWER_REFUSED in log
        assert machine.stored_rows() == []
    # The answer reaches the log as its size and list lengths, never its padding.
    assert log_bytes(machine) < 1 << 20
    assert "x" * 1000 not in log
    # Near the idle figure (about 30 MB) once the cycle's memory is handed back.
    time.sleep(1)
    assert memory_kib(service, "VmRSS") < 64 * 1024
    assert memory_kib(service, "VmHWM") < 400 * 1024
    assert service.stop() == 0
