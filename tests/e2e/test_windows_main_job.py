"""The main job with the Windows programs under Wine against the stand-in on
this side: sign-in with password and MFA, a sync, the history, a checkout,
an edit and a check-in of a project whose name is not ASCII, and a Ctrl-C
stop with exit status 0. The service keeps its files in the Wine prefix's
ProgramData, as on a Windows machine. scripts/test-windows runs it (it sets
SYNC_CLIENT_WINDOWS_BUILD_DIR and WINEPREFIX); elsewhere it is skipped."""
import hashlib
import json
import os
import pathlib
import signal
import sqlite3
import subprocess
import time

import pytest

from test_project_checkout import cloud_project, zip_entries
from tools.cloud_emulator.testing import emulator_process
from tools.cloud_emulator.totp import totp_code

WINDOWS_BUILD = os.environ.get("SYNC_CLIENT_WINDOWS_BUILD_DIR")
WINE = os.environ.get("VYN_WINE", "/usr/lib/wine/wine64")
pytestmark = pytest.mark.skipif(not (WINDOWS_BUILD and os.environ.get("WINEPREFIX")),
                                reason="Windows programs under Wine: run by scripts/test-windows")

USER, PASSWORD, TOTP_SECRET = "totp@example.com", "Totp-Passw0rd!", "JBSWY3DPEHPK3PXP"
# A name beyond ASCII and beyond the ANSI code page, through every path the job makes.
PROJECT = "prj-presse-sued"
PROJECT_NAME = "Presse S\u00fcd \u6771"
PROJECT_FILE = "Presse_S\u00fcd.zip"
PROJECT_DEFINITION = {
    "project_id": PROJECT, "name": PROJECT_NAME, "vendor_id": "beckhoff", "ide_config_id": "twincat-3.1",
    "versions": [{"version_number": 1, "commit_message": "Inbetriebnahme",
                  "creation_timestamp": "2024-05-02T08:00:00.000Z",
                  "file": {"name": PROJECT_FILE,
                           "zip": {"S\u00fcd/Main.st": "PROGRAM Main\nEND_PROGRAM\n", "Notiz.txt": "erste\n"}}}],
}
STORAGE = "C:\\Versionen \u00c4"


def windows_path(path):
    """A path of this side as Windows programs under Wine name it."""
    return "Z:" + str(path).replace("/", "\\")


def prefix_path(path):
    """A Windows path on the prefix's drive C: as a path of this side."""
    assert path[:3].upper() == "C:\\", path
    return pathlib.Path(os.environ["WINEPREFIX"], "drive_c", *path[3:].split("\\"))


def build_setting(name):
    for line in (pathlib.Path(WINDOWS_BUILD) / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    raise AssertionError("no %s in the Windows build's settings" % name)


def exe(name):
    return str(pathlib.Path(WINDOWS_BUILD) / (name + ".exe"))


class WindowsMachine:
    def __init__(self, cloud):
        self.cloud = cloud
        self.home = prefix_path("C:\\ProgramData\\Sync Client")
        env = {key: value for key, value in os.environ.items() if key != "SYNC_CLIENT_HOME"}
        env.update(cloud.env, SYNC_CLIENT_BRAND="standard", SSL_CERT_FILE=windows_path(cloud.env["SSL_CERT_FILE"]))
        self.env = env

    def cli(self, *arguments, input_text=None, check=True):
        done = subprocess.run([WINE, exe("sync-cli"), *arguments], env=self.env, input=input_text,
                              capture_output=True, text=True, encoding="utf-8", timeout=180)
        if check:
            assert done.returncode == 0, "sync-cli %s: %s%s" % (arguments, done.stdout, done.stderr)
        return done

    def cli_json(self, *arguments):
        return json.loads(self.cli("--json", *arguments).stdout)

    def stored_rows(self):
        with sqlite3.connect(self.home / "data" / "project_sync.db") as connection:
            return connection.execute("SELECT project_id, version_id, location FROM versions").fetchall()


@pytest.fixture(scope="module")
def cloud():
    api_host = build_setting("DEFAULT_SYNC_API_URL")[len("https://"):]
    with emulator_process("--fixture", "demo", "--domain", api_host[len("api."):]) as emulator:
        emulator.admin.settings(user_pool_id=build_setting("PROD_USER_POOL_ID"))
        emulator.admin.call("POST", "/projects", {"tenant_id": "tenant-acme", "project": PROJECT_DEFINITION})
        yield emulator


@pytest.fixture
def service(cloud):
    machine = WindowsMachine(cloud)
    data = machine.home / "data"
    data.mkdir(parents=True, exist_ok=True)
    subprocess.run([WINE, exe("sync-log-tool"), "keygen", "--public-key", "C:\\ProgramData\\Sync Client\\data\\"
                    "logging_public_key.b64", "--private-key", "C:\\support-private.b64"],
                   env=machine.env, check=True, capture_output=True, timeout=120)
    process = subprocess.Popen([WINE, exe("sync-service")], env=machine.env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, encoding="utf-8")
    deadline = time.monotonic() + 120
    while machine.cli("--status", check=False).returncode != 0:
        assert process.poll() is None, "sync-service.exe exited early: %s" % process.stderr.read()
        assert time.monotonic() < deadline, "sync-service.exe did not answer in 120 s"
        time.sleep(1)
    machine.process = process
    yield machine
    if process.poll() is None:
        process.kill()
        process.wait()


def test_main_job_under_wine_keeps_the_clouds_bytes_in_program_data(service):
    prefix_path(STORAGE).mkdir(parents=True, exist_ok=True)  # the settings check wants an existing folder
    service.cli("--username", USER, "--password-stdin", "--url", service.cloud.env["SYNC_CLIENT_API_URL"],
                "--local-path", STORAGE, "--sync-frequency", "0", input_text=PASSWORD + "\n")
    service.cli("--sign-in", "--mfa-code", totp_code(TOTP_SECRET))
    service.cli("--select-all-projects")
    service.cli("--sync-now", "--wait")

    rows = service.stored_rows()
    assert PROJECT in {row[0] for row in rows}
    for _project, version_id, location in rows:
        digest = service.cloud.admin.call("GET", "/versions/%s/digest" % version_id)
        content = prefix_path(location).read_bytes()
        assert hashlib.sha256(content).hexdigest() == digest["sha256"], location
    stored = [pathlib.PureWindowsPath(row[2]) for row in rows if row[0] == PROJECT]
    assert stored and all(path.name == PROJECT_FILE and str(path).startswith(STORAGE + "\\") for path in stored)
    for part in ("config.yaml", "data/project_sync.db", "data/ipc-token", "logs/sync_client.log"):
        assert (service.home / part).is_file(), part
    assert PROJECT_NAME in service.cli("--history").stdout

    checkout = service.cli_json("--lock-project", PROJECT)["project_checkout"]["checkout"]
    sandbox = prefix_path(checkout["sandbox_root"])
    assert PROJECT_NAME in checkout["sandbox_root"] and sandbox.is_dir()
    main = sandbox / "S\u00fcd" / "Main.st"
    assert main.is_file(), sorted(str(p.relative_to(sandbox)) for p in sandbox.rglob("*"))
    main.write_text("PROGRAM Main\n(* ge\u00e4ndert *)\nEND_PROGRAM\n", encoding="utf-8")
    edited = main.read_bytes()

    checkin = service.cli_json("--checkin-project", PROJECT, "--checkin-message", "\u00c4nderung")["project_checkin"]
    assert checkin["uploaded"] and checkin["unlocked"], checkin
    newest = cloud_project(service.cloud, PROJECT)["versions"][-1]
    assert newest["version_id"] == checkin["upload"]["version_id"]
    entries = zip_entries(service.cloud.admin.version_content(newest["version_id"]))
    assert entries["S\u00fcd/Main.st"] == edited
    assert not sandbox.exists()

    # Wine hands SIGINT to the program as the console's Ctrl-C.
    service.process.send_signal(signal.SIGINT)
    assert service.process.wait(timeout=60) == 0, service.process.stderr.read()

