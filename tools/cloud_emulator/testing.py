"""Starting the stand-in from tests, and its admin interface as a Python client.

    from tools.cloud_emulator.testing import emulator_thread
    with emulator_thread(fixture="demo") as emulator:
        env = dict(os.environ, **emulator.env)   # for the product under test
        emulator.admin.add_fault(face="assets_graphql", status=500)

`emulator_process` runs it as a child process instead (its own interpreter,
so heavy downloads do not compete with the test for the GIL).
"""
from __future__ import annotations

import contextlib
import json
import os
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
from typing import Iterator, Optional

from .server import EmulatorThread, ServerOptions

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The stand-in needs the Debian interpreter and its packages, whoever runs the tests.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def client_ssl_context(ca_file: str) -> Optional[ssl.SSLContext]:
    return ssl.create_default_context(cafile=ca_file) if ca_file else None


class AdminClient:
    """JSON calls to /__admin/; a refusal raises urllib.error.HTTPError."""

    def __init__(self, admin_url: str, ca_file: str):
        self.admin_url = admin_url
        self._ssl = client_ssl_context(ca_file)

    def call(self, method: str, path: str, body=None, **query):
        return json.loads(self._raw(method, path, body, **query))

    def _raw(self, method: str, path: str, body=None, **query) -> bytes:
        url = self.admin_url + path + ("?" + urllib.parse.urlencode(query) if query else "")
        data = json.dumps(body).encode("utf-8") if body is not None else None
        request = urllib.request.Request(url, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, context=self._ssl, timeout=30) as response:
            return response.read()

    def version_content(self, version_id: str) -> bytes:
        return self._raw("GET", "/versions/%s/content" % version_id)

    def add_fault(self, **definition) -> int:
        return self.call("POST", "/faults", definition)["ids"][0]

    def clear_faults(self) -> None:
        self.call("DELETE", "/faults")

    def requests(self, face: Optional[str] = None, since: int = 0) -> list[dict]:
        query = {"since": since}
        if face:
            query["face"] = face
        return self.call("GET", "/requests", **query)

    def transfers(self) -> dict:
        """Per version id: body bytes served, the requests ({"range", "status"}) and the time of the last byte."""
        return self.call("GET", "/transfers")

    def clear_transfers(self) -> None:
        self.call("DELETE", "/transfers")

    def publish(self, tenant_id: str, event: dict) -> int:
        return self.call("POST", "/events", {"tenant_id": tenant_id, "event": event})["delivered"]

    def reset(self) -> None:
        self.call("POST", "/reset")

    def load_fixture(self, fixture) -> None:
        self.call("POST", "/fixture", {"name": fixture} if isinstance(fixture, str) else {"fixture": fixture})

    def settings(self, **values) -> dict:
        return self.call("POST", "/settings", values) if values else self.call("GET", "/settings")

    def issue_tokens(self, username: str, client_id: str = "") -> dict:
        return self.call("POST", "/tokens/issue", {"username": username, "client_id": client_id})

    def revoke(self, token: str = "", username: str = "") -> int:
        return self.call("POST", "/tokens/revoke", {"username": username} if username else {"token": token})["revoked"]

    def state(self) -> dict:
        return self.call("GET", "/state")


class RunningEmulator:
    def __init__(self, env: dict):
        self.env = env
        self.url = env["CLOUD_EMULATOR_URL"]
        self.port = int(self.url.rsplit(":", 1)[1])
        self.ca_file = env.get("CLOUD_EMULATOR_CA_FILE", "")
        self.admin = AdminClient(env["CLOUD_EMULATOR_ADMIN_URL"], self.ca_file)

    def ssl_context(self) -> Optional[ssl.SSLContext]:
        return client_ssl_context(self.ca_file)


@contextlib.contextmanager
def emulator_thread(**options) -> Iterator[RunningEmulator]:
    """The stand-in on a background thread of this process; `options` are ServerOptions fields."""
    runner = EmulatorThread(ServerOptions(**options)).start()
    try:
        emulator = RunningEmulator(runner.server.env)
        emulator.runner = runner
        yield emulator
    finally:
        runner.stop()


@contextlib.contextmanager
def emulator_process(*args: str, startup_seconds: float = 30.0) -> Iterator[RunningEmulator]:
    """The stand-in as a child process; `args` are its command-line options."""
    with tempfile.TemporaryDirectory(prefix="cloud-emulator-env-") as folder:
        env_file = os.path.join(folder, "env.json")
        process = subprocess.Popen([PYTHON, "-m", "tools.cloud_emulator", "--env-file", env_file, *args],
                                   cwd=REPO_ROOT)
        try:
            deadline = time.monotonic() + startup_seconds
            while not os.path.exists(env_file):
                if process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("cloud stand-in did not start (exit status %s)" % process.poll())
                time.sleep(0.05)
            with open(env_file, encoding="utf-8") as handle:
                yield RunningEmulator(json.load(handle))
        finally:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
