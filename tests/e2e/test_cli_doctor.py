"""sync-cli doctor with each of its failing conditions made real, and
passing when all is well: the real service, the stand-in, a user outside
the service's group, storage read-only or full in a private mount
namespace, the stand-in's clock shifted."""
import json
import os
import shutil
import subprocess

import pytest

from conftest import program
from test_service_sync import start_signed_in_service


@pytest.fixture(scope="module")
def cloud(deployment_cloud):
    return deployment_cloud


@pytest.fixture
def running(service_home, stand_in, tmp_path, start_service):
    started = []

    def keep(home, env=None):
        started.append(start_service(home, env))
        return started[-1]

    machine = start_signed_in_service(service_home, stand_in, tmp_path, keep)
    machine.service = started[0]
    return machine


def doctor(machine, *prefix, env=None):
    done = subprocess.run([*prefix, program("sync-cli"), "doctor", "--json"], env=env or machine.env(),
                          capture_output=True, text=True, timeout=120)
    assert done.stdout, done.stderr
    answer = json.loads(done.stdout)
    assert answer["ok"] is (done.returncode == 0)
    return done.returncode, {check["name"]: check for check in answer["checks"]}


def failing(checks):
    return {name for name, check in checks.items() if check["status"] == "fail"}


def test_all_is_well_and_every_line_says_so(running):
    code, checks = doctor(running)
    assert (code, failing(checks)) == (0, set()), checks
    assert {"token readable", "service reachable", "settings valid", "storage writable", "signed in",
            "cloud reachable", "clock", "log key"} <= set(checks)
    text = subprocess.run([program("sync-cli"), "doctor"], env=running.env(), capture_output=True, text=True,
                          timeout=120)
    assert text.returncode == 0 and "FAIL" not in text.stdout
    assert text.stdout.startswith("ok    token readable: ")


def test_a_stopped_service_fails_with_how_to_start_it(running):
    running.service.stop()
    code, checks = doctor(running)
    assert code == 1 and "service reachable" in failing(checks)
    assert "systemctl start sync-service" in checks["service reachable"]["fix"]


@pytest.fixture
def outsider():
    """A real user outside the service's group."""
    if os.geteuid() != 0 or not shutil.which("useradd"):
        pytest.skip("needs root to add a user")
    name = "sync-doctor-outsider"
    subprocess.run(["userdel", name], capture_output=True)
    subprocess.run(["useradd", "--no-create-home", name], check=True)
    yield name
    subprocess.run(["userdel", name], capture_output=True)


def test_a_token_the_user_may_not_read_names_the_group_to_join(running, outsider, tmp_path):
    # The user may walk to the home but not read the token, as on an installed machine.
    for folder in [tmp_path, *tmp_path.parents]:
        if folder == folder.parent:
            break
        os.chmod(folder, os.stat(folder).st_mode | 0o005)
    os.chmod(running.home.data_dir, 0o755)
    os.chmod(running.home.data_dir / "ipc-token", 0o640)
    code, checks = doctor(running, "runuser", "-u", outsider, "--")
    assert code == 1 and "token readable" in failing(checks)
    assert "Permission denied" in checks["token readable"]["detail"]
    assert "usermod -aG sync-client" in checks["token readable"]["fix"]
    plain = subprocess.run(["runuser", "-u", outsider, "--", program("sync-cli"), "status"], env=running.env(),
                           capture_output=True, text=True, timeout=60)
    assert (plain.returncode, plain.stdout) == (5, "")
    assert "sync-client" in plain.stderr
    legacy = subprocess.run(["runuser", "-u", outsider, "--", program("sync-cli"), "--status"], env=running.env(),
                            capture_output=True, text=True, timeout=60)
    assert legacy.returncode == 1
    assert legacy.stderr.startswith("Could not reach sync service: Cannot read the token in ")
    assert "usermod -aG sync-client" in legacy.stderr


@pytest.mark.parametrize("mount, detail", [
    ("mount --bind {store} {store} && mount -o remount,bind,ro {store}", "read-only file system"),
    ("mount -t tmpfs -o size=1m tmpfs {store}", "is full"),
])
def test_storage_read_only_or_full_fails_with_a_fix(running, mount, detail):
    if os.geteuid() != 0 or not shutil.which("unshare"):
        pytest.skip("needs root for a private mount namespace")
    store = running.storage
    script = mount.format(store=store) + f" && exec {program('sync-cli')} doctor --json"
    done = subprocess.run(["unshare", "-m", "sh", "-c", script], env=running.env(), capture_output=True, text=True,
                          timeout=120)
    checks = {check["name"]: check for check in json.loads(done.stdout)["checks"]}
    assert done.returncode == 1 and failing(checks) == {"storage writable"}, checks
    assert detail in checks["storage writable"]["detail"]
    assert "local_path=FOLDER" in checks["storage writable"]["fix"]


def test_an_unreachable_cloud_and_an_untrusted_one_are_told_apart(running):
    # The cloud's name leads to a port where nothing listens.
    down = running.env()
    down["SYNC_CLIENT_CONNECT_TO"] = running.api_url.split("/")[2] + ":443:127.0.0.1:1"
    code, checks = doctor(running, env=down)
    assert code == 1 and "cloud reachable" in failing(checks)
    assert checks["cloud reachable"]["detail"].startswith("cannot reach ")

    untrusted = running.env()
    untrusted.pop("SSL_CERT_FILE", None)
    code, checks = doctor(running, env=untrusted)
    assert code == 1 and "cloud reachable" in failing(checks)
    assert checks["cloud reachable"]["detail"].startswith("TLS not trusted for ")


def test_clock_skew_against_the_cloud_fails(running):
    running.cloud.admin.settings(clock_offset_seconds=3600)
    try:
        code, checks = doctor(running)
    finally:
        running.cloud.admin.settings(clock_offset_seconds=0)
    assert code == 1 and failing(checks) == {"clock"}, checks
    assert "behind the cloud" in checks["clock"]["detail"] and "timedatectl" in checks["clock"]["fix"]
