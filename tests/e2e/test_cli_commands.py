"""sync-cli's commands in words against the real sync-service and the
stand-in, read as a user reads them: the sentences and tables, the typed
JSON, and each failure's message and exit status."""
import json
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import time

import pytest

from cli_support import run_cli
from conftest import program
from test_project_checkout import PALLETIZER, cloud_lock
from signed_in_service import cloud, running  # noqa: F401 (fixtures)


def cli(machine, *arguments, **kwargs):
    return run_cli(machine.home, *arguments, **kwargs)


def answer_of(machine, *arguments):
    done = cli(machine, *arguments, "--json")
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_status_tells_what_a_user_needs_to_trust_the_service(running):
    selected = cli(running, "select", PALLETIZER)
    assert selected.returncode == 0, selected.stderr
    assert selected.stdout == f"Now syncing 1 project:\n  {PALLETIZER}\n"
    assert cli(running, "policy", "last", "2").stdout == "Now keeping the newest 2 versions of each project.\n"
    synced = cli(running, "sync", "--wait", timeout=300)
    assert synced.returncode == 0, synced.stderr

    shown = cli(running, "status")
    assert shown.returncode == 0, shown.stderr
    lines = shown.stdout.splitlines()
    assert re.match(r"sync-service \S+ is running on 127\.0\.0\.1:18765", lines[0]), lines[0]
    assert any(line.startswith("Signed in as ") for line in lines), shown.stdout
    assert f"Selection: 1 project ({PALLETIZER})" in lines
    assert "Policy: the newest 2 versions of each project" in lines
    last = next(line for line in lines if line.startswith("Last sync: "))
    assert " downloaded, 0 failed" in last and ("ago)" in last or "just now)" in last), last
    assert "Checkouts: none" in lines
    storage = next(line for line in lines if line.startswith("Storage: "))
    assert storage.endswith(" free)") and "iB free" in storage

    status = answer_of(running, "status")
    assert status["service"]["running"] is True and status["service"]["version"]
    assert status["selection"] == {"all": False, "project_ids": [PALLETIZER]}
    assert status["policy"]["last_n_versions"] == 2 and status["policy"]["version_policy"] == "last_n"
    assert isinstance(status["last_sync"]["downloaded"], int) and status["last_sync"]["downloaded"] >= 1
    assert isinstance(status["storage"]["free_bytes"], int)


def test_history_shows_iec_sizes_and_typed_json(running):
    assert cli(running, "select", "all").stdout == "Now syncing all projects.\n"
    synced = cli(running, "sync", "--wait", "--json", timeout=300)
    assert synced.returncode == 0, synced.stderr
    lines = [json.loads(line) for line in synced.stdout.splitlines()]
    *readings, result = lines
    assert readings and all(line["type"] == "progress" for line in readings)
    assert all(isinstance(line["bytes_done"], int) and line["project"] for line in readings)
    assert result["type"] == "result" and result["outcome"] == "downloaded"
    assert isinstance(result["downloaded"], int) and result["downloaded"] > 0
    entries = answer_of(running, "history", PALLETIZER)
    assert entries and {entry["project_id"] for entry in entries} == {PALLETIZER}
    assert all(isinstance(entry["version"], int) and isinstance(entry["size_bytes"], int) for entry in entries)
    table = cli(running, "history", PALLETIZER).stdout.splitlines()
    assert table[0].split() == ["Time", "Project", "Version", "Size", "IDE", "Message"]
    assert all(" KB" not in row and " MB" not in row for row in table)
    assert any("iB" in row or row.split()[-1].endswith(" B") for row in table[1:])


def test_a_project_from_checkout_to_discard_says_what_happened_each_time(running):
    checked_out = cli(running, "checkout", PALLETIZER, "-m", "editing")
    assert checked_out.returncode == 0, checked_out.stderr
    first = checked_out.stdout.splitlines()[0]
    assert first.startswith("Checked out ") and " version " in first and " into " in first
    assert cloud_lock(running.cloud, PALLETIZER)["service"] == "SYNC_CLIENT"
    listed = answer_of(running, "checkouts")
    assert [entry["project_id"] for entry in listed] == [PALLETIZER] and isinstance(listed[0]["version"], int)
    opened = cli(running, "open", PALLETIZER)
    assert opened.stdout.strip() == listed[0]["open_path"]

    unchanged = cli(running, "checkin", PALLETIZER)
    assert unchanged.returncode == 0, unchanged.stderr
    assert unchanged.stdout == f"Nothing to check in: no changes since version {listed[0]['version']}; lock released\n"
    assert cloud_lock(running.cloud, PALLETIZER) is None

    nothing = cli(running, "discard", PALLETIZER)
    assert nothing.returncode == 0, nothing.stderr
    assert nothing.stdout.startswith("Not checked out: nothing to discard")


def test_a_cloud_refusal_is_its_message_not_its_json(running):
    refused = cli(running, "checkout", "prj-packaging-line")  # held by another service
    assert (refused.returncode, refused.stdout) == (1, "")
    assert refused.stderr.strip() and "{" not in refused.stderr and "[" not in refused.stderr


def test_settings_show_and_set_keys_by_name(running, tmp_path):
    shown = answer_of(running, "settings")
    assert isinstance(shown["sync_interval"], int) and "password" not in shown
    changed = cli(running, "settings", "sync_interval=45")
    assert changed.returncode == 0, changed.stderr
    assert any(line.split() == ["sync_interval", "45"] for line in changed.stdout.splitlines())
    for word, complaint in [("sync_interval=soon", "sync_interval needs a whole number"),
                            ("colour=blue", 'unknown key "colour"'), ("password=x", "password is secret")]:
        wrong = cli(running, "settings", word)
        assert (wrong.returncode, wrong.stdout) == (2, ""), word
        assert complaint in wrong.stderr
    assert answer_of(running, "settings")["sync_interval"] == 45


@pytest.mark.parametrize("arguments, complaint", [
    (["stauts"], 'unknown command "stauts"'),
    (["checkin"], "checkin: missing PROJECT"),
    (["checkin", "p1", "--mesage", "x"], 'checkin: unknown option "--mesage"'),
    (["status", "--port", "99999"], "--port 99999: not a port number"),
    (["policy", "last", "none"], '"none" is not a count'),
])
def test_usage_errors_name_the_wrong_word(service_home, arguments, complaint):
    done = run_cli(service_home, *arguments)
    assert (done.returncode, done.stdout) == (2, "")
    assert complaint in done.stderr


def test_a_stopped_service_is_named_with_a_hint_and_exit_3(service_home):
    done = run_cli(service_home, "status")
    assert (done.returncode, done.stdout) == (3, "")
    assert done.stderr.startswith("sync-service is not running: nothing listens on 127.0.0.1:18765\n")
    assert done.stderr.count("\n") == 2  # the message and one hint, once


def test_a_wrong_home_is_told_and_left_without_a_new_file(running, tmp_path):
    wrong = tmp_path / "not-the-service-home"
    done = subprocess.run([program("sync-cli"), "status"], env=dict(os.environ, SYNC_CLIENT_HOME=str(wrong)),
                          capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stdout) == (4, "")
    assert "is SYNC_CLIENT_HOME the service's?" in done.stderr
    legacy = subprocess.run([program("sync-cli"), "--status"], env=dict(os.environ, SYNC_CLIENT_HOME=str(wrong)),
                            capture_output=True, text=True, timeout=60)
    assert legacy.returncode == 1
    assert not wrong.exists()

    (running.home.data_dir / "ipc-token").rename(running.home.data_dir / "ipc-token.kept")
    (running.home.data_dir / "ipc-token").write_text("x" * 43)
    refused = cli(running, "status")
    assert refused.returncode == 4
    assert refused.stderr.startswith(f"The token in {running.home.data_dir / 'ipc-token'} was refused: "
                                     "is SYNC_CLIENT_HOME the service's?")


def test_the_three_programs_tell_their_version_and_the_service_help_makes_nothing(tmp_path):
    home = tmp_path / "home"
    env = dict(os.environ, SYNC_CLIENT_HOME=str(home))
    versions = [subprocess.run([program(name), "--version"], env=env, capture_output=True, text=True, timeout=30)
                for name in ("sync-cli", "sync-service", "sync-log-tool")]
    assert [v.returncode for v in versions] == [0, 0, 0]
    assert [v.stdout.split()[0] for v in versions] == ["sync-cli", "sync-service", "sync-log-tool"]
    assert len({v.stdout.split()[1] for v in versions}) == 1
    helped = subprocess.run([program("sync-service"), "--help"], env=env, capture_output=True, text=True, timeout=30)
    assert helped.returncode == 0 and helped.stdout.startswith("usage: sync-service")
    refused = subprocess.run([program("sync-service"), "--verbose"], env=env, capture_output=True, text=True,
                             timeout=30)
    assert (refused.returncode, refused.stdout) == (2, "")
    assert 'unknown argument "--verbose"' in refused.stderr
    assert not home.exists()


# --- sign-in and sign-out -------------------------------------------------------

from test_cli_account import MFA_PASSWORD, MFA_SECRET, MFA_USER, account, wrong_code  # noqa: E402,F401
from tools.cloud_emulator.totp import totp_code  # noqa: E402


class Terminal:
    """sync-cli in a real terminal (tmux), read as a person sees the screen."""

    def __init__(self, home, tmp_path):
        self.name = f"sync-cli-{os.getpid()}-{tmp_path.name}"[:60]
        self.env_file = tmp_path / "env.sh"
        exports = "".join(f"export {key}={shlex.quote(value)}\n" for key, value in home.env().items()
                          if key.isidentifier())
        self.env_file.write_text(exports)
        subprocess.run(["tmux", "new-session", "-d", "-s", self.name, "-x", "160", "-y", "40",
                        f"bash --norc --noprofile"], check=True)
        self.type(f". {self.env_file}")

    def type(self, text):
        subprocess.run(["tmux", "send-keys", "-t", self.name, "-l", text], check=True)
        subprocess.run(["tmux", "send-keys", "-t", self.name, "Enter"], check=True)

    def screen(self):
        return subprocess.run(["tmux", "capture-pane", "-p", "-t", self.name], capture_output=True, text=True,
                              check=True).stdout

    def wait_for(self, text, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.screen():
                return self.screen()
            time.sleep(0.1)
        raise AssertionError(f"{text!r} not on the screen:\n{self.screen()}")

    def close(self):
        subprocess.run(["tmux", "kill-session", "-t", self.name], capture_output=True)


@pytest.fixture
def terminal(account, tmp_path):
    if not shutil.which("tmux"):
        pytest.skip("tmux is not installed")
    opened = Terminal(account, tmp_path)
    yield opened
    opened.close()


def test_sign_in_on_a_terminal_asks_without_echo_and_status_shows_it(account, terminal):
    terminal.type(f"{os.path.abspath(program('sync-cli'))} sign-in; echo exit=$?")
    terminal.wait_for("Password:")
    terminal.type(MFA_PASSWORD)
    terminal.wait_for("MFA code:")
    code = totp_code(MFA_SECRET)
    terminal.type(code)
    screen = terminal.wait_for("\nexit=")
    assert f"Signed in as {MFA_USER}." in screen and "exit=0" in screen, screen
    assert MFA_PASSWORD not in screen and code not in screen
    # The terminal echoes again afterwards.
    terminal.type("echo visible-again")
    assert "visible-again" in terminal.wait_for("visible-again\n")
    status = answer_of_home(account, "status")
    assert status["account"]["signed_in"] is True and status["account"]["user"] == MFA_USER


def answer_of_home(home, *arguments):
    done = run_cli(home, *arguments, "--json")
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_a_refused_password_is_never_saved_and_sign_out_forgets_the_user(account):
    typo = run_cli(account, "sign-in", "--password-stdin", "--mfa-code", totp_code(MFA_SECRET),
                   input_text="Typo-Passw0rd!\n")
    assert (typo.returncode, typo.stdout) == (1, "")
    assert typo.stderr == "Sign-in failed: Incorrect email or password. Try again or use SSO.\n"
    without_code = run_cli(account, "sign-in", "--password-stdin", input_text=MFA_PASSWORD + "\n")
    assert without_code.returncode == 1 and "--mfa-code" in without_code.stderr  # no terminal to ask on
    # The saved password still works.
    kept = run_cli(account, "sign-in", "--password-stdin", "--mfa-code", totp_code(MFA_SECRET),
                   input_text=MFA_PASSWORD + "\n")
    assert (kept.returncode, kept.stdout) == (0, f"Signed in as {MFA_USER}.\n"), kept.stderr
    piped = run_cli(account, "sign-in", input_text=MFA_PASSWORD + "\n")
    assert piped.returncode == 2 and "--password-stdin" in piped.stderr

    out = run_cli(account, "sign-out")
    assert (out.returncode, out.stdout) == (0, f"Signed out {MFA_USER}; the API URL stays.\n"), out.stderr
    assert answer_of_home(account, "status")["account"]["signed_in"] is False


def test_completion_offers_project_ids_from_the_cached_catalog(running):
    assert cli(running, "projects").returncode == 0  # fills the cache
    completion = pathlib.Path(__file__).resolve().parents[2] / "share" / "bash-completion" / "completions" / "sync-cli"
    script = (f"source {completion}; COMP_WORDS=({os.path.abspath(program('sync-cli'))} checkout prj-pal); "
              "COMP_CWORD=2; _sync_cli; printf '%s\\n' \"${COMPREPLY[@]}\"")
    done = subprocess.run(["bash", "--norc", "-c", script], capture_output=True, text=True, env=running.env(),
                          timeout=60)
    assert done.stdout.split() == [PALLETIZER]


def test_events_show_a_sync_as_lines_and_as_json_lines(running):
    probe = cli(running, "events", "--since", "0")
    if probe.returncode == 1 and "no event stream" in probe.stderr:
        pytest.skip("this service has no event stream yet")
    assert probe.returncode == 0, probe.stderr
    assert cli(running, "select", PALLETIZER).returncode == 0
    assert cli(running, "sync", "--wait", timeout=300).returncode == 0
    lines = cli(running, "events", "--since", "0", "--json").stdout.splitlines()
    events = [json.loads(line) for line in lines]
    assert [e["id"] for e in events] == sorted(e["id"] for e in events)
    finished = [e for e in events if e["type"] == "sync_finished"]
    assert finished and isinstance(finished[-1]["data"]["downloaded"], int)
    shown = cli(running, "events", "--since", "0").stdout
    assert "Sync started (" in shown and "Sync finished: " in shown


def test_lock_unlock_projects_and_version_answer_in_one_line_or_a_table(running):
    locked = cli(running, "lock", PALLETIZER, "-m", "hands off")
    assert (locked.returncode, locked.stdout) == (0, f"Locked {PALLETIZER}\n"), locked.stderr
    assert cloud_lock(running.cloud, PALLETIZER)["service"] == "SYNC_CLIENT"
    projects = answer_of(running, "projects")
    mine = next(p for p in projects if p["id"] == PALLETIZER)
    assert mine["locked"] is True and isinstance(mine["locked"], bool)
    table = cli(running, "projects").stdout.splitlines()
    assert table[0].split()[:2] == ["Id", "Name"] and any(row.startswith(PALLETIZER + " ") for row in table)
    unlocked = cli(running, "unlock", PALLETIZER)
    assert (unlocked.returncode, unlocked.stdout) == (0, f"Unlocked {PALLETIZER}\n"), unlocked.stderr
    assert cloud_lock(running.cloud, PALLETIZER) is None

    version = cli(running, "version").stdout.splitlines()
    assert version[0].startswith("sync-cli ") and version[1].startswith("sync-service ")
    assert version[1].endswith(" on 127.0.0.1:18765")
    assert answer_of(running, "version")["service"] == version[1].split()[1]
