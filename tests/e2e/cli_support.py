"""Helpers of the sync-cli tests: running the program, and the scripted
control-interface peer (tests/peers/control_interface_peer.py) that stands in
for the service where a test needs answers the service cannot be made to give."""
import json
import pathlib
import re
import subprocess

from conftest import program

PEER = pathlib.Path(__file__).resolve().parents[1] / "peers" / "control_interface_peer.py"


def run_cli(home, *arguments, input_text=None, timeout=60):
    return subprocess.run([program("sync-cli"), *arguments], env=home.env(), input=input_text,
                          capture_output=True, text=True, timeout=timeout)


def versions_in(line):
    """(done, total) of a progress line's "versions D/T"."""
    match = re.search(r"versions (\d+)/(\d+)", line)
    assert match, line
    return int(match[1]), int(match[2])


class ControlPeer:
    def __init__(self):
        self.process = subprocess.Popen(["/usr/bin/python3", str(PEER)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.port = json.loads(self.process.stdout.readline())["port"]

    def command(self, **command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def route(self, method, path, body=None, status=200, bodies=None, **extra):
        text = body if isinstance(body, str) else json.dumps(body)
        encoded = [json.dumps(b) for b in bodies] if bodies else None
        self.command(cmd="route", method=method, path=path, status=status, body=text, bodies=encoded, **extra)

    def requests(self):
        return self.command(cmd="requests")["requests"]

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)
