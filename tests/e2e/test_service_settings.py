"""Signing in, handing over SSO tokens, checking an SMB share, switching the
deployment and signing out, as a front end does it: curl on the control port
of the real sync-service, against the cloud stand-in and a private Samba
server. The service home is prepared through the real settings store."""
import datetime
import json
import sqlite3
import subprocess

import pytest
import yaml

import samba_server
from conftest import program
from test_control_server import curl
from test_service_sync import Machine, wait_until
from tools.cloud_emulator.totp import totp_code

PRESS = "prj-press-control"
MFA_USER, MFA_PASSWORD, MFA_SECRET = "totp@example.com", "Totp-Passw0rd!", "JBSWY3DPEHPK3PXP"
DEMO_USER, DEMO_PASSWORD = "demo@example.com", "Demo-Passw0rd!"
SYNC_RETURNED = "SyncFlow [Backend -> ProjectManager]: sync_now call returned."


@pytest.fixture(scope="module")
def cloud(deployment_cloud):
    return deployment_cloud


class Front(Machine):
    """A prepared machine with its running service, driven over the control port."""

    def start(self, start_service):
        self.service = start_service(self.home, self.env())
        self.service.wait_for_log("Sync service HTTP IPC listening on 127.0.0.1:18765")
        self.token = (self.home.data_dir / "ipc-token").read_text()

    def call(self, path, method="GET", body=None):
        return curl(path, self.token, method, None if body is None else json.dumps(body))

    def sync(self):
        done = self.home.log_text().count(SYNC_RETURNED)
        assert self.call("/sync-now", "POST")[0] == 202
        wait_until(lambda: self.home.log_text().count(SYNC_RETURNED) > done, timeout=60, what="the sync")

    def query(self, database, sql, *args):
        with sqlite3.connect(self.home.data_dir / database) as connection:
            return connection.execute(sql, args).fetchall()


@pytest.fixture
def front(service_home, stand_in, tmp_path, start_service, deployment):
    # The SRP proof hashes the pool's name: the stand-in must use the deployment's.
    stand_in.admin.settings(user_pool_id=deployment["user_pool_id"])
    machine = Front(service_home, stand_in, tmp_path)
    machine.storage.mkdir()
    yield machine, start_service
    if getattr(machine, "service", None) and machine.service.process.poll() is None:
        assert machine.service.stop() == 0


def test_mfa_sign_in_saves_encrypted_tokens_the_next_sync_uses(front):
    machine, start_service = front
    machine.prepare(selected=[PRESS], settings={"username": "", "password": ""})
    machine.start(start_service)
    form = {"username": MFA_USER, "password": MFA_PASSWORD, "api_url": machine.api_url + "/"}

    status, first = machine.call("/settings/verify", "POST", form)
    assert status == 200, first
    assert (first["state"], first["ok"], first["message"]) == (
        "mfa_required", False, "Enter the MFA code from your authenticator app.")
    assert first["mfa_session"]
    code = totp_code(MFA_SECRET)
    status, second = machine.call("/settings/verify", "POST",
                                  dict(form, mfa_session=first["mfa_session"], mfa_code=code))
    assert status == 200, second
    assert (second["state"], second["ok"]) == ("success", True)
    assert second["message"] == f"Verified {MFA_USER} on {machine.api_url}"
    assert "mfa_session" not in second
    assert machine.call("/settings/auth-status")[1]["state"] == "success"

    saved = machine.drive({"op": "read"})["password_auth"]
    assert saved["id_token"] and saved["refresh_token"] and saved["expires_at"]
    for path in machine.home.root.rglob("*"):
        if path.is_file():
            assert saved["id_token"].encode() not in path.read_bytes(), path

    assert machine.call("/reload-config", "POST")[1]["username"] == MFA_USER
    machine.sync()
    graphql = machine.cloud.admin.requests(face="assets_graphql")
    assert graphql and all(saved["id_token"] in json.dumps(entry["headers"]) for entry in graphql)
    assert {row[0] for row in machine.stored_rows()} == {PRESS}

    assert machine.service.stop() == 0
    log = machine.home.log_text()
    assert "Password source: 'form'. Password present: True. Password length: 14. " \
           "MFA session present: True. MFA code present: True." in log
    assert "[Settings verify] Saved the latest auth status. User: 'totp@example.com'" in log
    for secret in (MFA_PASSWORD, code, first["mfa_session"], saved["id_token"], saved["refresh_token"]):
        assert secret not in log


def test_a_wrong_password_marks_both_fields(front):
    machine, start_service = front
    machine.prepare(settings={"username": "", "password": ""})
    machine.start(start_service)
    status, result = machine.call("/settings/verify", "POST",
                                  {"username": DEMO_USER, "password": "wrong", "api_url": machine.api_url})
    assert status == 200
    assert (result["state"], result["message"], result["field_errors"]) == (
        "error", "Incorrect email or password. Try again or use SSO.", ["username", "password"])
    assert machine.call("/settings/auth-status")[1]["message"] == result["message"]
    assert machine.drive({"op": "read"})["password_auth"] is None


def test_sso_tokens_are_used_and_refreshed_when_due(front, deployment):
    machine, start_service = front
    machine.prepare(selected=[PRESS], settings={"username": "", "password": ""})
    machine.start(start_service)
    issued = machine.cloud.admin.issue_tokens(DEMO_USER, deployment["app_client_id"])
    for missing, message in (("username", "username is required"), ("id_token", "id_token is required")):
        body = {"username": DEMO_USER, "api_url": machine.api_url, "id_token": issued["id_token"]}
        body.pop(missing)
        assert machine.call("/settings/sso-auth", "PUT", body) == (400, {"error": message})

    hand_over = {"username": DEMO_USER, "api_url": machine.api_url, "id_token": issued["id_token"],
                 "refresh_token": issued["refresh_token"], "identity_provider": "Corp", "expires_in": 7200}
    status, applied = machine.call("/settings/sso-auth", "PUT", hand_over)
    assert status == 200 and (applied["username"], applied["auth_mode"]) == (DEMO_USER, "sso")
    auth = machine.call("/settings/auth-status")[1]
    assert (auth["state"], auth["message"], auth["verified_at"]) == ("success", f"Connected {DEMO_USER} with SSO", "")
    expires = datetime.datetime.fromisoformat(machine.drive({"op": "read"})["sso_auth"]["expires_at"])
    left = expires - datetime.datetime.now(datetime.timezone.utc)
    assert datetime.timedelta(seconds=7100) < left <= datetime.timedelta(seconds=7200)
    machine.sync()
    graphql = machine.cloud.admin.requests(face="assets_graphql")
    assert graphql and all(issued["id_token"] in json.dumps(entry["headers"]) for entry in graphql)
    assert {row[0] for row in machine.stored_rows()} == {PRESS}

    # Due within five minutes: refreshed with the handed-over refresh token.
    assert machine.call("/settings/sso-auth", "PUT", dict(hand_over, expires_in=120))[0] == 200
    machine.sync()
    grants = machine.cloud.admin.requests(face="token")
    assert grants and grants[0]["body"]["refresh_token"] == issued["refresh_token"]
    refreshed = machine.drive({"op": "read"})["sso_auth"]
    assert refreshed["id_token"] != issued["id_token"]
    assert datetime.datetime.fromisoformat(refreshed["expires_at"]) > expires - datetime.timedelta(seconds=7000)


@pytest.fixture(scope="module")
def share():
    """Samba on port 445 of this test run's own loopback, where the service looks."""
    available, reason = samba_server.smbd_available()
    if not available:
        pytest.skip(reason)
    with samba_server.SambaServer(port=445) as server:
        yield server


def test_smb_check_against_a_share(front, share):
    machine, start_service = front
    machine.prepare()
    machine.start(start_service)
    form = {"storage_type": 1, "network_path": " " + share.unc() + " ", "network_username": share.user,
            "network_password": share.password}
    status, result = machine.call("/settings/smb/verify", "POST", form)
    assert status == 200, result
    assert (result["state"], result["network_path"]) == ("success", share.unc())
    assert result["message"] == f"Verified SMB access to {share.unc()}"
    assert list(share.share_dir().iterdir()) == []

    result = machine.call("/settings/smb/verify", "POST", dict(form, network_password="not-it"))[1]
    assert result["state"] == "error" and result["message"].startswith("SMB validation failed: ")
    assert result["field_errors"] == []
    assert machine.call("/settings/smb/verify", "POST", dict(form, network_path="nas/share"))[1]["field_errors"] == \
        ["network_path"]
    idle = machine.call("/settings/smb/verify", "POST", dict(form, storage_type=0))[1]
    assert (idle["state"], idle["verified_at"]) == ("idle", "")
    assert machine.call("/settings/smb-status")[1] == idle
    assert share.password not in machine.home.log_text()


def test_a_deployment_switch_clears_the_cache_but_a_trailing_slash_does_not(front):
    machine, start_service = front
    machine.prepare(selected=[PRESS])
    machine.start(start_service)
    machine.service.wait_for_log(SYNC_RETURNED, timeout=60)
    login = {"username": DEMO_USER, "api_url": machine.api_url + "/", "local_path": str(machine.storage)}
    assert machine.call("/settings/login", "PUT", login)[0] == 200
    assert machine.query("project_sync.db", "SELECT COUNT(*) FROM projects")[0][0] > 0
    assert machine.drive({"op": "read"})["selected_project_ids"] == [PRESS]

    assert machine.call("/settings/login", "PUT", dict(login, api_url="https://api.elsewhere.test"))[0] == 200
    assert machine.query("project_sync.db", "SELECT COUNT(*) FROM projects") == [(0,)]
    assert machine.query("project_sync.db", "SELECT COUNT(*) FROM versions") == [(0,)]
    assert machine.query("project_sync.db", "SELECT value FROM sync_state WHERE key = 'project_cache_api_url'") == \
        [("https://api.elsewhere.test",)]
    assert machine.drive({"op": "read"})["selected_project_ids"] == []
    assert "Deployment switch detected" in machine.home.log_text()


def test_sign_out_refuses_a_checkout_then_forgets_the_user_but_keeps_history(front):
    machine, start_service = front
    machine.prepare(selected=[PRESS])
    machine.start(start_service)
    machine.service.wait_for_log(SYNC_RETURNED, timeout=60)
    machine.query("project_sync.db", "INSERT INTO project_checkouts (project_id, project_name, base_version_id) "
                  "VALUES ('prj-line4', 'Line 4', 'v1')")
    assert machine.call("/settings/logout", "POST") == (
        500, {"error": "Check in or discard checked-out projects before signing out: Line 4"})
    assert machine.query("credentials.db", "SELECT COUNT(*) FROM credentials WHERE username = ?", DEMO_USER)[0][0] > 0

    machine.query("project_sync.db", "DELETE FROM project_checkouts")
    status, reset = machine.call("/settings/logout", "POST")
    assert status == 200 and (reset["username"], reset["sync_interval"]) == ("", 30)
    assert machine.query("credentials.db", "SELECT COUNT(*) FROM credentials WHERE username LIKE ?",
                         f"%{DEMO_USER}%") == [(0,)]
    # Only the deployment stays: the kept history belongs to it.
    assert yaml.safe_load(next(machine.home.root.rglob("config.yaml")).read_text()) == {"api_url": machine.api_url}
    assert machine.call("/settings/auth-status")[1]["message"] == "Signed out"
    assert machine.call("/settings/smb-status")[1]["message"] == "Storage settings reset"
    assert machine.query("project_sync.db", "SELECT COUNT(*) FROM versions")[0][0] > 0
    assert DEMO_PASSWORD not in machine.home.log_text()
