"""Shared fixtures of the end-to-end tests: the built programs, a fresh
service home (SYNC_CLIENT_HOME) with a log key pair per test, and the cloud
stand-in with the demo fixture."""
import functools
import json
import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))
from tools.cloud_emulator.testing import emulator_process  # noqa: E402
BUILD_DIR = pathlib.Path(os.environ.get("SYNC_CLIENT_BUILD_DIR", ROOT / "build"))


def program(name):
    path = BUILD_DIR / name
    if not path.exists():
        pytest.fail(f"{path} is not built; run scripts/build first")
    return str(path)


@functools.cache
def build_facts():
    """What the build compiled in: {"control_port": int, "release_version": text}."""
    done = subprocess.run([program("build_facts_driver")], check=True, capture_output=True, text=True)
    return json.loads(done.stdout)


class ServiceHome:
    """A SYNC_CLIENT_HOME with a log key pair; decrypts the service's log."""

    def __init__(self, root: pathlib.Path):
        self.root = root
        self.data_dir = root / "data"
        self.logs_dir = root / "logs"
        self.private_key = root / "support-private.b64"
        self.data_dir.mkdir(parents=True)
        subprocess.run(
            [program("sync-log-tool"), "keygen", "--public-key", str(self.data_dir / "logging_public_key.b64"),
             "--private-key", str(self.private_key)],
            check=True, capture_output=True)

    def env(self, **extra):
        env = dict(os.environ)
        env["SYNC_CLIENT_HOME"] = str(self.root)
        env.update(extra)
        return env

    def log_records(self):
        files = sorted(self.logs_dir.glob("sync_client.log*"))
        if not files:
            return []
        out = subprocess.run([program("sync-log-tool"), "decrypt", "--private-key", str(self.private_key),
                              *map(str, files)], check=True, capture_output=True, text=True)
        return [line for line in out.stdout.split("\n") if line]

    def log_text(self):
        return "\n".join(self.log_records())


@pytest.fixture
def service_home(tmp_path):
    return ServiceHome(tmp_path / "home")


class RunningService:
    def __init__(self, home: ServiceHome, env=None):
        self.home = home
        # A home may hold the log of earlier runs; this run's lines come after.
        self.earlier_records = len(home.log_records())
        self.process = subprocess.Popen([program("sync-service")], env=env or home.env(),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def wait_for_log(self, text, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError(f"service exited early: {self.process.stderr.read()}")
            if any(text in record for record in self.home.log_records()[self.earlier_records:]):
                return
            time.sleep(0.1)
        raise AssertionError(f"log line not seen: {text}")

    def stop(self, sig=signal.SIGTERM, timeout=20.0):
        self.process.send_signal(sig)
        return self.process.wait(timeout=timeout)


@pytest.fixture
def start_service():
    started = []

    def start(home, env=None):
        service = RunningService(home, env)
        started.append(service)
        return service

    yield start
    for service in started:
        if service.process.poll() is None:
            service.process.kill()
            service.process.wait()


# A private Samba server on loopback (tests/support/samba_server.py), one per
# test session; tests that use it skip on a machine that cannot run smbd.
sys.path.insert(0, str(ROOT / "tests" / "support"))
import samba_server  # noqa: E402


@pytest.fixture(scope="session")
def samba():
    available, reason = samba_server.smbd_available()
    if not available:
        pytest.skip(reason)
    with samba_server.SambaServer() as server:
        yield server


@pytest.fixture(scope="module")
def cloud():
    """The stand-in with the demo fixture, one per test module."""
    with emulator_process("--fixture", "demo") as emulator:
        yield emulator


@pytest.fixture(scope="module")
def deployment():
    """The production deployment this build was configured with (standard edition)."""
    completed = subprocess.run([program("cognito_auth_driver")], input='{"op": "deployment"}', capture_output=True,
                               text=True, timeout=60, check=True, env=dict(os.environ, SYNC_CLIENT_BRAND="standard"))
    outcome = json.loads(completed.stdout)
    assert outcome["ok"], outcome
    return outcome["result"]


@pytest.fixture(scope="module")
def deployment_cloud(deployment):
    """The stand-in with the demo fixture answering for the production deployment's
    host names (API, token endpoint, storage), one per test module."""
    domain = deployment["api_host"][len("api."):]
    with emulator_process("--fixture", "demo", "--domain", domain) as emulator:
        yield emulator


@pytest.fixture
def stand_in(cloud):
    """The module's stand-in, back to the demo fixture with no faults and an empty request log."""
    cloud.admin.reset()
    return cloud
