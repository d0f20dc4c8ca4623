"""Password sign-in with SRP and MFA, and the refresh-token grant, against
the cloud stand-in over TLS: the library is driven through the test-only
program cognito_auth_driver (one JSON request in, one JSON outcome out)."""
import json
import os
import socket
import subprocess

import pytest

from conftest import program

DEMO_USER = "demo@example.com"
DEMO_PASSWORD = "Demo-Passw0rd!"
MFA_USER = "mfa@example.com"
MFA_PASSWORD = "Mfa-Passw0rd!"
MFA_CODE = "123456"
UNKNOWN_API_URL = "https://api.unknown-deployment.example.org"


def drive(request, env):
    completed = subprocess.run([program("cognito_auth_driver")], input=json.dumps(request),
                               env=env, capture_output=True, text=True, timeout=60, check=True)
    return json.loads(completed.stdout)


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.fixture(scope="module")
def cloud(deployment_cloud):
    return deployment_cloud


@pytest.fixture
def client(cloud, deployment, tmp_path):
    """Runs driver requests against the stand-in with a fresh plain-text log."""
    cloud.admin.reset()
    # The SRP proof hashes the pool's name; the demo fixture's own pool id
    # would win over --user-pool-id at every reset.
    cloud.admin.settings(user_pool_id=deployment["user_pool_id"])

    class Client:
        log_dir = tmp_path / "logs"
        api_url = "https://" + deployment["api_host"]
        env = dict(os.environ, **cloud.env, SYNC_CLIENT_BRAND="standard")

        def run(self, op, **fields):
            return drive({"op": op, "api_url": self.api_url, "log_dir": str(self.log_dir), **fields}, self.env)

        def login(self, username, password, **fields):
            return self.run("login", username=username, password=password, **fields)

        def log(self):
            return (self.log_dir / "sync_client.log").read_text(encoding="utf-8")

    return Client()


def cognito_calls(cloud):
    return [(entry["operation"], entry["body"]) for entry in cloud.admin.requests(face="cognito")]


def assert_no_secret_in_log(client, *secrets):
    log = client.log()
    for secret in secrets:
        assert secret and secret not in log


def test_password_login_without_mfa_returns_the_token_set(cloud, client):
    outcome = client.login(DEMO_USER, DEMO_PASSWORD)

    assert outcome["ok"], outcome
    tokens = outcome["result"]
    assert set(tokens) == {"id_token", "access_token", "refresh_token", "expires_in"}
    assert tokens["id_token"].count(".") == 2 and tokens["access_token"] and tokens["refresh_token"]
    assert isinstance(tokens["expires_in"], int) and tokens["expires_in"] > 0
    calls = cognito_calls(cloud)
    assert [operation for operation, _ in calls] == ["InitiateAuth", "RespondToAuthChallenge"]
    assert calls[0][1]["AuthFlow"] == "USER_SRP_AUTH"
    assert all(DEMO_PASSWORD not in json.dumps(body) for _, body in calls)
    assert "Cognito login succeeded for user 'demo@example.com'" in client.log()
    assert_no_secret_in_log(client, DEMO_PASSWORD, tokens["id_token"], tokens["access_token"], tokens["refresh_token"])


def test_mfa_login_takes_two_rounds_with_the_session(cloud, client):
    first = client.login(MFA_USER, MFA_PASSWORD)
    assert not first["ok"]
    assert first["error"]["type"] == "MfaRequired"
    assert first["error"]["code"] == "mfa_required" and first["error"]["detail"] == ""
    session = first["error"]["session"]
    assert session

    since = cloud.admin.requests()[-1]["seq"]
    second = client.login(MFA_USER, MFA_PASSWORD, mfa_code=MFA_CODE, mfa_session=session)

    assert second["ok"], second
    assert second["result"]["id_token"]
    calls = [entry for entry in cloud.admin.requests(face="cognito", since=since)]
    assert [entry["operation"] for entry in calls] == ["RespondToAuthChallenge"]
    assert calls[0]["body"]["ChallengeName"] == "SOFTWARE_TOKEN_MFA"
    assert calls[0]["body"]["Session"] == session
    assert_no_secret_in_log(client, MFA_PASSWORD, session, second["result"]["id_token"])


@pytest.mark.parametrize("round_", ["second_round", "code_given_up_front"])
def test_wrong_mfa_code_is_refused_with_cognitos_code(client, round_):
    if round_ == "second_round":
        session = client.login(MFA_USER, MFA_PASSWORD)["error"]["session"]
        outcome = client.login(MFA_USER, MFA_PASSWORD, mfa_code="000000", mfa_session=session)
    else:
        outcome = client.login(MFA_USER, MFA_PASSWORD, mfa_code="000000")

    assert not outcome["ok"]
    assert outcome["error"]["type"] == "CognitoPasswordLoginError"
    assert outcome["error"]["code"] == "CodeMismatchException"
    assert outcome["error"]["detail"] == "Invalid code received for user"
    if round_ == "code_given_up_front":
        assert "AWS error code: CodeMismatchException." in client.log()


def test_refused_password_carries_cognitos_code_and_message(client):
    outcome = client.login(DEMO_USER, "Wrong-Passw0rd!")

    assert outcome["error"]["code"] == "NotAuthorizedException"
    assert outcome["error"]["detail"] == "Incorrect username or password."
    assert "[Login attempt] Cognito rejected login for user 'demo@example.com'" in client.log()
    assert_no_secret_in_log(client, "Wrong-Passw0rd!")


def test_unknown_api_host_is_a_configuration_error_before_any_request(cloud, client):
    client.api_url = UNKNOWN_API_URL
    outcome = client.login(DEMO_USER, DEMO_PASSWORD)

    assert outcome["error"]["code"] == "configuration_error"
    assert outcome["error"]["detail"] == \
        "No Cognito deployment is configured for API host api.unknown-deployment.example.org."
    assert cloud.admin.requests() == []


def test_unreachable_identity_provider_is_a_network_error(cloud, client):
    client.env["AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER"] = "https://127.0.0.1:%d" % closed_port()
    outcome = client.login(DEMO_USER, DEMO_PASSWORD)

    assert outcome["error"]["code"] == "network_error"
    assert "connect" in outcome["error"]["detail"].lower()


def issue_refresh_token(cloud, client_id):
    return cloud.admin.issue_tokens(DEMO_USER, client_id)["refresh_token"]


def test_refresh_returns_new_tokens_from_the_token_endpoint(cloud, client, deployment):
    refresh_token = issue_refresh_token(cloud, deployment["app_client_id"])
    outcome = client.run("refresh", refresh_token=refresh_token)

    assert outcome["ok"], outcome
    assert outcome["result"]["id_token"] and outcome["result"]["access_token"]
    (request,) = cloud.admin.requests(face="token")
    assert request["host"].split(":")[0] == deployment["auth_host"]
    assert request["body"] == {"grant_type": "refresh_token", "client_id": deployment["app_client_id"],
                               "refresh_token": refresh_token}
    assert "authorization" not in {name.lower() for name in request["headers"]}
    assert_no_secret_in_log(client, refresh_token, outcome["result"]["id_token"])
    assert "Cognito refresh response: deployment=prod status=200" in client.log()


def test_refresh_sends_an_explicit_client_id(cloud, client):
    other_client = "otherclient0000000000000001"
    outcome = client.run("refresh", refresh_token=issue_refresh_token(cloud, other_client), app_client_id=other_client)

    assert outcome["ok"], outcome
    assert cloud.admin.requests(face="token")[0]["body"]["client_id"] == other_client


@pytest.mark.parametrize("answer, logged_payload", [
    (None, '{"error": "invalid_grant", "error_description": "Refresh token is revoked"}'),
    ({"status": 400, "body": {"error": "invalid_grant", "error_description": "gone", "hint": "x", "trace": 1}},
     '{"error": "invalid_grant", "error_description": "gone"}'),
    ({"status": 502, "body": "<html>" + "\u00e9" * 3000}, '{"body": "<html>' + "\\u00e9" * 1994 + '"}'),
], ids=["revoked_grant", "extra_error_keys", "error_page"])
def test_refused_refresh_is_a_token_refresh_error(cloud, client, deployment, answer, logged_payload):
    refresh_token = issue_refresh_token(cloud, deployment["app_client_id"])
    if answer is None:
        cloud.admin.revoke(token=refresh_token)
        status = "400 Bad Request"
    else:
        cloud.admin.add_fault(face="token", **answer)
        status = "%d Bad Gateway" % answer["status"] if answer["status"] == 502 else "400 Bad Request"

    outcome = client.run("refresh", refresh_token=refresh_token)

    assert outcome["error"] == {"type": "TokenRefreshError", "message": "SSO token refresh failed: " + status}
    assert "Cognito refresh failed: deployment=prod status=%s payload=%s" % (status.split()[0], logged_payload) \
        in client.log()
    assert_no_secret_in_log(client, refresh_token)


def test_refresh_answer_without_id_token_is_refused(cloud, client, deployment):
    cloud.admin.add_fault(face="token", status=200, body={"access_token": "a.b.c", "expires_in": 3600})
    outcome = client.run("refresh", refresh_token=issue_refresh_token(cloud, deployment["app_client_id"]))

    assert outcome["error"] == {"type": "TokenRefreshError",
                                "message": "SSO token refresh response did not include id_token."}


@pytest.mark.parametrize("failure", ["refused", "stalled"])
def test_network_failure_of_a_refresh_is_not_a_token_refresh_error(cloud, client, deployment, failure):
    if failure == "refused":
        client.env["SYNC_CLIENT_CONNECT_TO"] = ":443:127.0.0.1:%d" % closed_port()
    else:
        cloud.admin.add_fault(face="token", delay_seconds=4)
    outcome = client.run("refresh", refresh_token=issue_refresh_token(cloud, deployment["app_client_id"]), timeout=1)

    assert outcome["error"]["type"] == "HttpTransportError"
    assert ("connect" if failure == "refused" else "timeout") in outcome["error"]["message"].lower()
