"""The service's event stream followed as front ends follow it: long polls by
curl through a whole sync with a large, slowly served file, a lock change
from the stand-in, a reader that fell behind, a stop while a poll is held,
`sync-cli --wait` in a terminal, counted at a proxy, and `--wait` against
a scripted service that skips events."""
import json
import re
import signal
import socket
import subprocess
import threading
import time

import pytest

from cli_support import run_cli
from test_cli_against_peer import cli, peer  # noqa: F401  (a fixture)
from test_control_server import BASE, PORT, curl
from test_service_sync import wait_until

MIB = 1048576
BIG_PROJECT = "prj-big-line"
BIG_NAME = "Big Line"


def add_big_project(stand_in, size):
    stand_in.admin.call("POST", "/projects", {"tenant_id": "tenant-acme", "project": {
        "project_id": BIG_PROJECT, "name": BIG_NAME, "vendor_id": "siemens", "ide_config_id": "tia-portal-v17",
        "versions": [{"file": {"name": "Big.zap17", "generated": {"size": size, "seed": "big"}}}]}})


def token_of(home):
    return (home.data_dir / "ipc-token").read_text()


def long_poll(token, since, timeout=30):
    """One poll of /events made by curl: (status, answer, seconds it took)."""
    started = time.monotonic()
    result = subprocess.run(
        ["curl", "-s", "-S", "--max-time", str(timeout + 15), "-o", "-", "-w", "\n%{http_code}",
         "-H", f"Authorization: Bearer {token}", f"{BASE}/events?since={since}&timeout={timeout}"],
        capture_output=True, check=True, timeout=timeout + 30)
    text, _, status = result.stdout.decode().rpartition("\n")
    return int(status), json.loads(text), time.monotonic() - started


def last_id(token):
    status, answer, _ = long_poll(token, 0, timeout=0)
    assert status == 200
    return answer["last_id"]


class Follower(threading.Thread):
    """Long-polls from `since` until an event satisfies `until` or the deadline passes."""

    def __init__(self, token, since, until, deadline_seconds=180):
        super().__init__(daemon=True)
        self.token, self.since, self.until = token, since, until
        self.deadline = time.monotonic() + deadline_seconds
        self.events, self.polls = [], 0
        self.start()

    def run(self):
        while time.monotonic() < self.deadline:
            status, answer, _ = long_poll(self.token, self.since)
            self.polls += 1
            assert status == 200 and not answer["behind"], answer
            self.events += answer["events"]
            self.since = answer["last_id"]
            if any(self.until(event) for event in answer["events"]):
                return

    def finish(self):
        self.join(timeout=max(0.0, self.deadline - time.monotonic()) + 60)
        assert not self.is_alive()
        return self.events


def of_type(events, kind, project_id=None):
    return [e["data"] for e in events
            if e["type"] == kind and (project_id is None or e["data"].get("project_id") == project_id)]


def test_a_long_poll_gets_a_whole_sync_with_bytes_growing_during_a_large_file(listening_service, stand_in):
    size = 48 * MIB
    add_big_project(stand_in, size)
    stand_in.admin.add_fault(face="storage_get", bytes_per_second=12 * MIB, count=-1)
    token, _, _ = listening_service
    since = last_id(token)
    follower = Follower(token, since, lambda event: event["type"] == "sync_finished")
    assert curl("/sync-now", token, "POST", "{}")[0] == 202
    transfers = []  # what a front end still polling /status/transfers sees meanwhile
    while follower.is_alive() and len(transfers) < 400:
        transfers.append(curl("/status/transfers", token)[1])
        time.sleep(0.1)
    events = follower.finish()
    live = [t["bytes_done"] for t in transfers if t["sync_running"] and 0 < t["bytes_done"] < t["bytes_expected"]]
    assert len(set(live)) >= 3 and live == sorted(live), transfers

    assert [e["id"] for e in events] == list(range(since + 1, since + 1 + len(events)))
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", events[0]["time"])
    assert (events[0]["type"], events[0]["data"]) == ("sync_started", {"trigger": "manual"})
    assert events[-1]["type"] == "sync_finished"
    big = of_type(events, "progress", BIG_PROJECT)
    moving = [p["bytes_done"] for p in big if 0 < p["bytes_done"] < size]
    assert len(set(moving)) >= 3 and moving == sorted(moving), big
    assert all(p["project_name"] == BIG_NAME and p["bytes_total"] == size and p["versions_total"] == 1 for p in big)
    assert (big[-1]["bytes_done"], big[-1]["versions_done"]) == (size, 1)
    finished = of_type(events, "project_finished")
    assert {"project_id": BIG_PROJECT, "outcome": "downloaded", "downloaded": 1, "failed": 0}.items() <= \
        of_type(events, "project_finished", BIG_PROJECT)[0].items()
    assert all(f["project_name"] for f in finished)
    # Each project's end comes once, in the cycle's order.
    assert [f["project_index"] for f in finished] == list(range(1, finished[0]["total_projects"] + 1))
    ended = events[-1]["data"]
    assert ended["outcome"] == "downloaded"
    assert ended["downloaded"] == sum(f["downloaded"] for f in finished) > 1 and ended["failed"] == 0
    status = curl("/status", token)[1]
    assert status["last_sync_result"]["outcome"] == ended["outcome"]
    assert status["last_sync_result"]["versions_downloaded"] == ended["downloaded"]
    # Long polls, not a poll per event.
    assert follower.polls < len(events)


@pytest.fixture(scope="module")
def cloud(deployment_cloud):
    """Sign-in through the service checks the user pool of this build's deployment."""
    return deployment_cloud


@pytest.fixture
def listening_service(service_home, start_service, stand_in, deployment, tmp_path):
    """A service signed in through its own sign-in check (which keeps the session, so the
    lock event listener connects), with the events that sign-in gave."""
    stand_in.admin.settings(user_pool_id=deployment["user_pool_id"])
    (service_home.root / "config.yaml").write_text("sync_interval: 0\n")
    service = start_service(service_home, service_home.env(**stand_in.env, SYNC_CLIENT_BRAND="standard"))
    service.wait_for_log("Sync service HTTP IPC listening on 127.0.0.1:18765")
    (tmp_path / "versions").mkdir()
    saved = run_cli(service_home, "--username", "demo@example.com", "--password-stdin", "--url",
                    stand_in.env["SYNC_CLIENT_API_URL"], "--local-path", str(tmp_path / "versions"),
                    input_text="Demo-Passw0rd!\n")
    assert saved.returncode == 0, saved.stderr
    token = token_of(service_home)
    before = last_id(token)
    signed_in = run_cli(service_home, "--sign-in")
    assert signed_in.returncode == 0, signed_in.stderr
    assert curl("/history/selected-filters", token, "PUT", '{"sync_all_projects": true}')[0] == 200
    wait_until(lambda: curl("/status", token)[1]["lock_events_connected"], what="the lock event connection")
    return token, long_poll(token, before, timeout=0)[1]["events"], service


def test_a_lock_change_from_the_cloud_reaches_a_waiting_poll(listening_service, stand_in):
    token, signing_in, _ = listening_service
    assert {"user": "demo@example.com"} in of_type(signing_in, "signed_in")
    since = last_id(token)
    follower = Follower(token, since, lambda event: event["type"] == "lock_changed", deadline_seconds=60)
    time.sleep(0.5)  # the poll is held when the lock comes
    stand_in.admin.call("POST", "/locks", {"project_id": "prj-conveyor-line1", "service": "WEB_EDITOR",
                                           "message": "editing", "user_id": "user-colleague"})
    changed = of_type(follower.finish(), "lock_changed")
    assert changed == [{"project_id": "prj-conveyor-line1", "locked": True, "holder": "user-colleague"}]


def test_a_reader_behind_the_ring_or_ahead_of_it_is_told_to_reread_the_status(listening_service, stand_in):
    token, _, _ = listening_service
    newest = last_id(token)
    status, answer, seconds = long_poll(token, newest + 5)  # a number from before a restart
    assert (status, answer, seconds < 5) == (200, {"events": [], "last_id": newest, "behind": True}, True)
    # More events than the ring keeps, each lock and unlock one of them.
    for _ in range(501):
        stand_in.admin.call("POST", "/locks", {"project_id": "prj-conveyor-line1", "service": "WEB_EDITOR",
                                               "message": "", "user_id": "user-colleague"})
        stand_in.admin.call("DELETE", "/locks/prj-conveyor-line1")
    wait_until(lambda: last_id(token) >= newest + 1002, timeout=60, what="the lock events")
    status, answer, _ = long_poll(token, newest)
    assert (status, answer["events"], answer["behind"]) == (200, [], True)
    status, answer, _ = long_poll(token, answer["last_id"] - 3, timeout=0)
    assert (len(answer["events"]), answer["behind"]) == (3, False)
    for query in ("since=x", "since=1&timeout=soon"):
        assert curl("/events?" + query, token)[0] == 400


def test_a_held_poll_is_answered_when_the_service_stops(listening_service):
    token, _, service = listening_service
    since = last_id(token)
    answered = {}
    poll = threading.Thread(target=lambda: answered.update(zip(("status", "answer", "seconds"),
                                                               long_poll(token, since))))
    poll.start()
    time.sleep(1.0)
    assert curl("/stop", token, "POST", "{}")[0] == 202
    poll.join(timeout=20)
    assert not poll.is_alive()
    assert answered["status"] == 200 and answered["answer"]["events"] == [] and answered["seconds"] < 10
    assert service.stop() == 0


class CountingProxy:
    """Forwards connections to the service and notes each request line."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.lines, self.lock = [], threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def requests(self, path):
        with self.lock:
            return [line for line in self.lines if line.split(" ")[1].split("?")[0] == path]

    def _accept(self):
        while True:
            client, _ = self.listener.accept()
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        with client, socket.create_connection(("127.0.0.1", PORT)) as service:
            head = b""
            while b"\r\n" not in head and (chunk := client.recv(65536)):
                head += chunk
            with self.lock:
                self.lines.append(head.split(b"\r\n")[0].decode())
            service.sendall(head)
            threading.Thread(target=self._pipe, args=(client, service), daemon=True).start()
            self._pipe(service, client)

    @staticmethod
    def _pipe(source, target):
        try:
            while chunk := source.recv(65536):
                target.sendall(chunk)
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def tmux(*arguments):
    return subprocess.run(["tmux", *arguments], capture_output=True, text=True, check=True).stdout


def test_sync_cli_wait_in_a_terminal_shows_bytes_growing_and_polls_no_status_while_events_flow(
        service_home, listening_service, stand_in, tmp_path):
    if subprocess.run(["tmux", "-V"], capture_output=True).returncode != 0:
        pytest.skip("tmux is not installed")
    size = 300 * MIB
    add_big_project(stand_in, size)
    stand_in.admin.add_fault(face="storage_get", bytes_per_second=40 * MIB, count=-1)
    proxy = CountingProxy()
    socket_path = str(tmp_path / "tmux.sock")
    env = " ".join(f"{key}='{value}'" for key, value in service_home.env().items() if key.startswith("SYNC_CLIENT"))
    command = f"env {env} {run_cli.__globals__['program']('sync-cli')} --port {proxy.port} --sync-now --wait; " \
              f"echo EXIT=$?; sleep 60"
    tmux("-S", socket_path, "new-session", "-d", "-x", "200", "-y", "20", command)
    try:
        shown = []
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            screen = tmux("-S", socket_path, "capture-pane", "-p")
            shown += re.findall(rf"{BIG_NAME} \| versions 0/1 \| ([\d.]+) MiB of 300\.0 MiB", screen)
            if "EXIT=" in screen:
                break
            time.sleep(0.2)
        assert "EXIT=0" in screen, screen
    finally:
        subprocess.run(["tmux", "-S", socket_path, "kill-server"], capture_output=True)
    growing = [float(mib) for mib in dict.fromkeys(shown)]
    assert len(growing) >= 3 and growing == sorted(growing), shown
    assert re.search(rf"{BIG_NAME} \| versions 1/1 \| 300\.0 MiB of 300\.0 MiB .*\| downloaded", screen) or \
        "Downloaded" in screen, screen
    # The events carried the progress; the status was read once, for the result.
    assert len(proxy.requests("/status")) <= 1, proxy.lines
    assert proxy.requests("/status/transfers") == []
    assert len(proxy.requests("/events")) >= 2


def event(number, kind, **data):
    return {"id": number, "time": "2026-12-19T23:10:00.123Z", "type": kind, "data": data}


def figures(index, name, done, outcome=None):
    shown = {"project_id": f"p{index}", "project_name": name, "project_index": index, "total_projects": 2,
             "versions_done": done, "versions_total": 1, "bytes_done": done * 1024, "bytes_total": 1024}
    if outcome:
        return {key: shown[key] for key in ("project_id", "project_name", "project_index", "total_projects")} | {
            "outcome": outcome, "downloaded": done, "failed": 0}
    return shown


def test_wait_shows_each_projects_end_with_its_outcome_and_rereads_the_status_only_when_behind(service_home, peer):
    batches = {
        0: {"events": [event(1, "sync_finished", outcome="up_to_date"),  # an earlier sync: not followed
                       event(2, "sync_started", trigger="manual"), event(3, "progress", **figures(1, "Line A", 0)),
                       # the next project's files already move; the display stays on the first
                       event(4, "progress", **figures(2, "Line B", 0))], "last_id": 4, "behind": False},
        4: {"events": [event(5, "progress", **figures(1, "Line A", 1)),
                       event(6, "project_finished", **figures(1, "Line A", 1, "downloaded"))],
            "last_id": 6, "behind": False},
        6: {"events": [], "last_id": 9, "behind": True},  # missed events 7 to 9
        9: {"events": [event(10, "progress", **figures(2, "Line B", 1)),
                       event(11, "project_finished", **figures(2, "Line B", 1, "downloaded")),
                       event(12, "sync_finished", outcome="downloaded", downloaded=2, failed=0, skipped=0)],
            "last_id": 12, "behind": False},
    }
    for since, batch in batches.items():
        peer.route("GET", f"/events?since={since}&timeout={0 if since == 0 else 1}", batch)
    peer.route("POST", "/sync-now", {"accepted": True, "sync_running": True, "message": "Sync started"})
    peer.route("GET", "/status", bodies=[
        {"sync_running": True, "last_error": ""},
        {"sync_running": False, "last_error": "",
         "last_sync_result": {"outcome": "downloaded", "message": "Downloaded 2 versions"}}])
    result = cli(service_home, peer, "--sync-now", "--wait")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[-3:] == [
        "Project 1/2 Line A | versions 1/1 | 1.0 KiB of 1.0 KiB | downloaded",
        "Project 2/2 Line B | versions 1/1 | 1.0 KiB of 1.0 KiB | downloaded",
        "Downloaded 2 versions."]
    asked = [r["path"] for r in peer.requests() if r["method"] == "GET"]
    assert asked.count("/status") == 2 and "/status/transfers" not in asked, asked


def test_ctrl_c_while_following_events_stops_the_wait_not_the_sync(service_home, peer):
    peer.route("GET", "/events?since=0&timeout=0",
               {"events": [event(1, "sync_started", trigger="manual")], "last_id": 1, "behind": False})
    peer.route("GET", "/events?since=1&timeout=1", {"events": [], "last_id": 1, "behind": False})
    peer.route("POST", "/sync-now", {"accepted": True, "sync_running": True, "message": "Sync started"})
    process = subprocess.Popen([run_cli.__globals__["program"]("sync-cli"), "--port", str(peer.port), "--sync-now",
                                "--wait"], env=service_home.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    # Interrupted once it follows the events, not while it is still starting.
    wait_until(lambda: any(r["path"] == "/events?since=1&timeout=1" for r in peer.requests()), timeout=10,
               what="the wait to follow the events")
    time.sleep(1.0)
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=10)
    assert process.returncode == -signal.SIGINT
    assert err == "Stopped waiting; the sync goes on in the service.\n", (out, [r["path"] for r in peer.requests()])
    paths = [r["path"] for r in peer.requests()]
    # An empty answer that came at once is not asked again at once.
    assert 2 <= paths.count("/events?since=1&timeout=1") <= 8, paths
