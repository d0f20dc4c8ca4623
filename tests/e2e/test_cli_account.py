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


def assert_nothing_secret(done):
    shown = done.stdout + done.stderr
    assert MFA_PASSWORD not in shown and "mfa_session" not in shown and "token" not in shown.lower()


def test_sign_in_asks_for_the_code_then_succeeds_with_it(account):
    asked = run_cli(account, "--sign-in")
    assert (asked.returncode, asked.stdout) == (1, "")
    assert "--mfa-code" in asked.stderr
    assert_nothing_secret(asked)

    wrong = run_cli(account, "--sign-in", "--mfa-code", "000000" if totp_code(MFA_SECRET) != "000000" else "111111")
    assert (wrong.returncode, wrong.stdout) == (1, "")
    assert wrong.stderr.startswith("Sign-in failed: ")

    signed_in = run_cli(account, "--sign-in", "--mfa-code", totp_code(MFA_SECRET))
    assert signed_in.returncode == 0, signed_in.stderr
    assert signed_in.stdout.startswith("Signed in.\n")
    assert f'"message": "Verified {MFA_USER} on ' in signed_in.stdout
    assert_nothing_secret(signed_in)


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
