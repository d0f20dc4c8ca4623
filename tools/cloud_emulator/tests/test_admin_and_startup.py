"""The admin interface, the command line and the settings it prints for the product."""
import json
import os
import shutil
import subprocess
import urllib.error
import urllib.request

import pytest

from tools.cloud_emulator.testing import REPO_ROOT, emulator_process

from . import documents
from .clients import ASSETS, PUBLIC, graphql


def test_request_log_records_bodies_and_faults_by_operation(emulator, demo_token):
    emulator.admin.add_fault(face="graphql", operation="CreateLock", status=500, count=2)
    graphql(emulator, ASSETS, documents.PROJECTS, token=demo_token)
    lock = {"lock": {"resourceId": "prj-mixer-station", "resourceType": "PROJECT", "service": "SYNC_CLIENT",
                     "message": "m"}}
    statuses = [graphql(emulator, ASSETS, documents.CREATE_LOCK, lock, demo_token)[0] for _ in range(3)]
    assert statuses == [500, 500, 200]
    entries = emulator.admin.requests(face="assets_graphql")
    assert [(e["operation"], e["status"]) for e in entries] == \
        [("ReadAllProjects", 200), ("CreateLock", 500), ("CreateLock", 500), ("CreateLock", 200)]
    assert entries[1]["body"]["variables"] == lock and "fault" in entries[1]
    assert entries[0]["headers"]["Authorization"] == "Bearer " + demo_token
    assert emulator.admin.requests(since=entries[-1]["seq"]) == []
    assert emulator.admin.call("GET", "/faults") == []


def test_fault_after_serving_keeps_the_work_but_answers_the_status(emulator, demo_token):
    emulator.admin.add_fault(face="assets_graphql", operation="CreateLock", status=500, after_serving=True)
    lock = {"lock": {"resourceId": "prj-mixer-station", "resourceType": "PROJECT", "service": "SYNC_CLIENT",
                     "message": "m"}}
    assert graphql(emulator, ASSETS, documents.CREATE_LOCK, lock, demo_token)[0] == 500
    project = [p for p in emulator.admin.state()["projects"] if p["project_id"] == "prj-mixer-station"][0]
    assert project["lock"]["service"] == "SYNC_CLIENT"
    assert [e["status"] for e in emulator.admin.requests(face="assets_graphql")] == [500]


def test_fault_that_lasts_until_cleared_and_a_delay(emulator):
    emulator.admin.add_fault(face="public_graphql", status=503, count=-1)
    for _ in range(3):
        assert graphql(emulator, PUBLIC, documents.LOGIN, {"input": {"username": "a", "password": "b"}})[0] == 503
    emulator.admin.clear_faults()
    assert graphql(emulator, PUBLIC, documents.LOGIN, {"input": {"username": "a", "password": "b"}})[0] == 200


@pytest.mark.parametrize("path, body", [
    ("/faults", {"face": "nowhere", "status": 500}),
    ("/faults", {"face": "token", "colour": "red"}),
    ("/settings", {"id_token_lifetime_seconds": "long"}),
    ("/settings", {"no_such_setting": 1}),
])
def test_admin_refuses_what_it_cannot_use(emulator, path, body):
    with pytest.raises(urllib.error.HTTPError) as refused:
        emulator.admin.call("POST", path, body)
    assert refused.value.code == 400


def test_fixture_load_and_reset(emulator, demo_token):
    emulator.admin.load_fixture("empty")
    assert [p["project_id"] for p in emulator.admin.state()["projects"]] == []
    assert graphql(emulator, ASSETS, documents.PROJECTS, token=demo_token)[0] == 401  # user gone
    emulator.admin.load_fixture({"tenants": [{"tenant_id": "t", "projects": [{"project_id": "p", "name": "P"}]}],
                                 "users": [{"email": "x@example.com", "password": "pw-123456", "tenant_id": "t"}]})
    token = emulator.admin.issue_tokens("x@example.com")["id_token"]
    _, body = graphql(emulator, ASSETS, documents.PROJECTS, token=token)
    assert [p["projectId"] for p in body["data"]["readAllProjects"]["items"]] == ["p"]
    emulator.admin.reset()  # back to the fixture in force, not to the demo
    assert [p["project_id"] for p in emulator.admin.state()["projects"]] == ["p"]


def test_product_settings_reach_every_face_through_the_connect_to_override(tmp_path):
    """curl, given only the printed settings, reaches the API, storage and real-time hosts over TLS."""
    assert shutil.which("curl"), "curl is needed for this check"
    with emulator_process("--fixture", "demo", "--host", "api.sync.example.com") as emulator:
        env = emulator.env
        tokens = emulator.admin.issue_tokens("demo@example.com")

        def curl(url, *extra):
            completed = subprocess.run(["curl", "-sS", "--fail-with-body", "--cacert", env["SSL_CERT_FILE"],
                                        "--connect-to", env["SYNC_CLIENT_CONNECT_TO"], *extra, url],
                                       capture_output=True, timeout=30)
            assert completed.returncode == 0, completed.stderr
            return completed.stdout

        query = json.dumps({"query": documents.VERSIONS, "variables": {"projectId": "prj-mixer-station"}})
        answer = json.loads(curl(env["SYNC_CLIENT_API_URL"] + ASSETS, "-H", "Authorization: Bearer "
                                 + tokens["id_token"], "-H", "Content-Type: application/json", "--data", query))
        url = answer["data"]["readProjectVersionsForProject"]["items"][0]["downloadUrl"]
        assert url.startswith("https://storage.sync-emulator.test/")
        assert curl(url)[:2] == b"PK"
        refreshed = json.loads(curl("https://auth.sync.example.com/oauth2/token", "--data-urlencode",
                                    "grant_type=refresh_token", "--data-urlencode", "client_id=stand-in-admin",
                                    "--data-urlencode", "refresh_token=" + tokens["refresh_token"]))
        assert refreshed["id_token"]
        realtime = env["SYNC_CLIENT_APPSYNC_EVENTS_ENDPOINT"].replace("appsync-api", "appsync-realtime-api")
        assert b"Missing or invalid authorization" in subprocess.run(
            ["curl", "-sS", "--cacert", env["SSL_CERT_FILE"], "--connect-to", env["SYNC_CLIENT_CONNECT_TO"],
             realtime.rsplit("/", 1)[0] + "/event/realtime"], capture_output=True, timeout=30).stdout


def test_run_script_prints_the_settings_of_a_plain_http_stand_in():
    script = os.path.join(REPO_ROOT, "tools", "cloud_emulator", "run")
    process = subprocess.Popen([script, "--port", "0", "--fixture", "empty", "--plain-http",
                                "--domain", "cloud.example.test"], stdout=subprocess.PIPE, text=True)
    try:
        lines = []
        while not lines or not lines[-1].startswith("# cloud stand-in listening"):
            lines.append(process.stdout.readline())
            assert lines[-1], "the stand-in ended before it listened"
        exported = dict(line[len("export "):].strip().split("=", 1) for line in lines if line.startswith("export "))
        port = int(exported["CLOUD_EMULATOR_URL"].rsplit(":", 1)[1])
        assert exported["SYNC_CLIENT_API_URL"] == "http://api.cloud.example.test"
        assert exported["SYNC_CLIENT_APPSYNC_EVENTS_ENDPOINT"] == "http://events.appsync-api.cloud.example.test/event"
        assert exported["AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER"] == "http://cognito-idp.cloud.example.test"
        assert exported["SYNC_CLIENT_CONNECT_TO"] == ":80:127.0.0.1:%d" % port
        assert "SSL_CERT_FILE" not in exported
        with urllib.request.urlopen(exported["CLOUD_EMULATOR_ADMIN_URL"] + "/health", timeout=10) as answer:
            assert json.loads(answer.read()) == {"ok": True}
    finally:
        process.terminate()
        process.wait(timeout=10)
