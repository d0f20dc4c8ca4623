"""Preparing an account with sync-cli alone, as the demo does: sign-in with
password and MFA code, the project list, the selection and the version
policy, checked by the sync that follows. The real service and the stand-in."""
import json

import pytest

from cli_support import run_cli
from tools.cloud_emulator.totp import totp_code

MFA_USER, MFA_PASSWORD, MFA_SECRET = "totp@example.com", "Totp-Passw0rd!", "JBSWY3DPEHPK3PXP"
CHOSEN = ["prj-press-control", "prj-mixer-station"]


@pytest.fixture(scope="module")
def cloud(deployment_cloud):
    return deployment_cloud


@pytest.fixture
def account(service_home, start_service, stand_in, deployment, tmp_path):
    """A running service with the MFA user's account saved, not yet signed in."""
    stand_in.admin.settings(user_pool_id=deployment["user_pool_id"])
    service = start_service(service_home, service_home.env(**stand_in.env, SYNC_CLIENT_BRAND="standard"))
    service.wait_for_log("Sync service HTTP IPC listening on 127.0.0.1:18765")
    (tmp_path / "versions").mkdir()
    saved = run_cli(service_home, "--username", MFA_USER, "--password-stdin", "--url",
                    stand_in.env["SYNC_CLIENT_API_URL"], "--local-path", str(tmp_path / "versions"),
                    "--sync-frequency", "0", input_text=MFA_PASSWORD + "\n")
    assert saved.returncode == 0, saved.stderr
    return service_home


def wrong_code():
    return "000000" if totp_code(MFA_SECRET) != "000000" else "111111"


def assert_nothing_secret(done):
    shown = done.stdout + done.stderr
    assert MFA_PASSWORD not in shown and "mfa_session" not in shown and "token" not in shown.lower()


def test_sign_in_asks_for_the_code_then_succeeds_with_it(account):
    asked = run_cli(account, "--sign-in")
    assert (asked.returncode, asked.stdout) == (1, "")
    assert "--mfa-code" in asked.stderr
    assert_nothing_secret(asked)

    wrong = run_cli(account, "--sign-in", "--mfa-code", wrong_code())
    assert (wrong.returncode, wrong.stdout) == (1, "")
    # Cognito said the code was wrong (CodeMismatchException): the message says so.
    assert wrong.stderr == ("Sign-in failed: The MFA code was not accepted. "
                            "Enter the current code from your authenticator app.\n")

    signed_in = run_cli(account, "--sign-in", "--mfa-code", totp_code(MFA_SECRET))
    assert signed_in.returncode == 0, signed_in.stderr
    assert signed_in.stdout.startswith("Signed in.\n")
    assert f'"message": "Verified {MFA_USER} on ' in signed_in.stdout
    assert_nothing_secret(signed_in)


def test_a_refused_sign_in_saves_nothing_and_the_saved_password_keeps_working(account):
    typo = run_cli(account, "--sign-in", "--password", "Typo-Passw0rd!", "--mfa-code", totp_code(MFA_SECRET))
    assert (typo.returncode, typo.stdout) == (1, "")
    assert typo.stderr == "Sign-in failed: Incorrect email or password. Try again or use SSO.\n"
    # A refused code with the right password saves nothing either.
    assert run_cli(account, "--sign-in", "--password", MFA_PASSWORD, "--sync-frequency", "7",
                   "--mfa-code", wrong_code()).returncode == 1
    shown = run_cli(account, "--show-settings", "--json")
    assert json.loads(shown.stdout)["settings"]["sync_interval"] == 0

    kept = run_cli(account, "--sign-in", "--mfa-code", totp_code(MFA_SECRET))
    assert kept.returncode == 0, kept.stderr


@pytest.mark.parametrize("challenge, advice", [
    ("SMS_MFA", "This account signs in with a code sent by text message (SMS_MFA), which the sync client does "
                "not support. Set up an authenticator app for the account, or sign in with SSO."),
    ("MFA_SETUP", "This account must set up MFA before it can sign in (MFA_SETUP)."),
    ("SELECT_MFA_TYPE", "This account asks to choose an MFA method (SELECT_MFA_TYPE)."),
    ("CUSTOM_CHALLENGE", "Cognito asked for the sign-in step CUSTOM_CHALLENGE, which the sync client does not "
                         "support."),
])
def test_a_sign_in_step_the_client_cannot_answer_is_named(account, stand_in, challenge, advice):
    email = f"{challenge.lower()}@example.com"
    stand_in.admin.call("POST", "/users", {"email": email, "password": "Other-Passw0rd!", "tenant_id": "tenant-acme",
                                           "challenge_after_password": challenge})
    refused = run_cli(account, "--sign-in", "--username", email, "--password", "Other-Passw0rd!")
    assert (refused.returncode, refused.stdout) == (1, "")
    assert refused.stderr.startswith("Sign-in failed: " + advice), refused.stderr
    log = account.log_text()
    assert f"Cognito asked for the sign-in step '{challenge}', which this client does not support" in log
    assert f"Cognito login succeeded for user '{email}'" not in log
    # Nothing of the refused account was saved.
    assert json.loads(run_cli(account, "--show-settings", "--json").stdout)["settings"]["username"] == MFA_USER


def test_selection_and_policy_decide_what_the_next_sync_stores(account):
    assert run_cli(account, "--sign-in", "--mfa-code", totp_code(MFA_SECRET)).returncode == 0
    listed = run_cli(account, "--list-projects")
    assert listed.returncode == 0, listed.stderr
    assert any(line.startswith("prj-packaging-line ") and line.endswith("WEB_EDITOR (user-colleague)")
               for line in listed.stdout.splitlines()), listed.stdout

    chosen = run_cli(account, "--select-projects", " , ".join(CHOSEN) + ",", "--version-policy", "last_n",
                     "--last-n-versions", "1", "--json")
    assert chosen.returncode == 0, chosen.stderr
    answer = json.loads(chosen.stdout)
    assert answer["selection"]["selected_project_ids"] == CHOSEN
    assert answer["selection"]["sync_all_projects"] is False
    assert (answer["version_policy"]["version_policy"], answer["version_policy"]["last_n_versions"]) == ("last_n", 1)

    synced = run_cli(account, "--sync-now", "--wait", timeout=300)
    assert synced.returncode == 0, synced.stderr
    history = run_cli(account, "--history", "--json")
    entries = json.loads(history.stdout)["history"]
    assert sorted(entry["project"] for entry in entries) == ["Mixer Station", "Press Control"]
