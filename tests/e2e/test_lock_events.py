"""Lock events from the cloud stand-in reach the lock event listener over
AppSync Events (real TLS, the stand-in's test CA, the connect-to override),
driven through tests/drivers/lock_event_listener_driver."""
import json
import os
import queue
import subprocess
import threading
import time
import urllib.request

import pytest

from conftest import program

TENANT = "tenant-acme"
PROJECT = "prj-conveyor-line1"
CREATE_LOCK = ("mutation CreateLock($lock: CreateLockInput!) "
               "{ createLock(lock: $lock) { resourceId } }")
DELETE_LOCK = ("mutation DeleteLock($resourceType: String!, $resourceId: String!) "
               "{ deleteLock(resourceType: $resourceType, resourceId: $resourceId) { resourceId } }")


@pytest.fixture
def cloud(cloud):
    """The module's stand-in (conftest), reset before and its event settings put back after each test."""
    cloud.admin.reset()
    yield cloud
    cloud.admin.settings(keepalive_interval_seconds=60.0, connection_timeout_ms=300000)
    cloud.admin.call("POST", "/events/keepalives", {"paused": False})


def graphql(cloud, query, variables, token):
    request = urllib.request.Request(
        cloud.url + "/assets/v1/graphql", method="POST",
        data=json.dumps({"query": query, "variables": variables}).encode("utf-8"),
        headers={"Content-Type": "application/json", "Authorization": "Bearer " + token})
    with urllib.request.urlopen(request, context=cloud.ssl_context(), timeout=30) as response:
        body = json.loads(response.read())
    assert not body.get("errors"), body
    return body["data"]


class ListenerDriver:
    def __init__(self, cloud, folder, token):
        self.folder = folder
        self.token_file = folder / "id_token"
        self.token_file.write_text(token)
        self.log_file = folder / "logs" / "sync_client.log"
        env = dict(os.environ, **cloud.env)
        self.process = subprocess.Popen(
            [program("lock_event_listener_driver"), "--endpoint", cloud.env["SYNC_CLIENT_APPSYNC_EVENTS_ENDPOINT"],
             "--token-file", str(self.token_file), "--tenant", TENANT, "--log-dir", str(folder / "logs"), "--fast"],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.events, self.replies = queue.Queue(), queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            message = json.loads(line)
            (self.events if "event" in message else self.replies).put(message)

    def command(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        return self.replies.get(timeout=15)

    def wait_until(self, check, timeout=15.0):
        deadline = time.monotonic() + timeout
        while not check():
            assert time.monotonic() < deadline, "condition not reached"
            time.sleep(0.05)

    def wait_connected(self):
        self.wait_until(lambda: self.command("status")["connected"])

    def next_event(self, timeout=10.0):
        return self.events.get(timeout=timeout)["event"]

    def log_text(self):
        return self.log_file.read_text() if self.log_file.exists() else ""

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait(timeout=15)


@pytest.fixture
def start_driver(tmp_path):
    drivers = []

    def start(cloud, token):
        driver = ListenerDriver(cloud, tmp_path, token)
        drivers.append(driver)
        return driver

    yield start
    for driver in drivers:
        driver.close()


def demo_token(cloud):
    return cloud.admin.issue_tokens("demo@example.com")["id_token"]


def event_messages(cloud, kind):
    return [r["message"] for r in cloud.admin.requests(face="events")
            if r.get("kind") == "message" and isinstance(r["message"], dict) and r["message"].get("type") == kind]


def test_graphql_lock_changes_reach_the_callback(cloud, start_driver):
    token = demo_token(cloud)
    driver = start_driver(cloud, token)
    driver.wait_connected()
    subscribe = event_messages(cloud, "subscribe")[-1]
    assert subscribe["channel"] == "/default/tenant-acme/assets"
    assert subscribe["authorization"] == {"host": "events.appsync-api.sync-emulator.test", "Authorization": token}

    graphql(cloud, CREATE_LOCK, {"lock": {"resourceId": PROJECT, "resourceType": "PROJECT", "service": "SYNC_CLIENT",
                                          "message": "checkout"}}, token)
    locked = driver.next_event()
    assert (locked["asset_type"], locked["operation_type"], locked["asset_id"]) == ("PROJECT", "ASSET_LOCKED", PROJECT)
    graphql(cloud, DELETE_LOCK, {"resourceType": "PROJECT", "resourceId": PROJECT}, token)
    unlocked = driver.next_event()
    assert (unlocked["operation_type"], unlocked["asset_id"]) == ("ASSET_UNLOCKED", PROJECT)

    # Other asset events on the channel are dropped.
    cloud.admin.publish(TENANT, {"asset_type": "PROJECT", "operation_type": "ASSET_UPDATED", "asset_id": PROJECT})
    cloud.admin.call("POST", "/locks", {"project_id": PROJECT, "service": "WEB_EDITOR", "message": "", "user_id": "x"})
    assert driver.next_event()["service"] == "WEB_EDITOR"

    stopped = driver.command("stop")
    assert stopped["seconds"] < 2.0 and not stopped["running"]
    log = driver.log_text()
    assert "AppSync WebSocket handshake completed: status=101 protocol_ok=True" in log
    assert "AppSync project lock subscription connected" in log
    assert token not in log


def test_one_byte_close_during_setup_is_reported_and_retried(cloud, start_driver):
    cloud.admin.add_fault(face="events", close_payload_hex="03")
    driver = start_driver(cloud, demo_token(cloud))
    driver.wait_connected()  # the second attempt, after the pause
    log = driver.log_text()
    assert "AppSync lock event connection failed" in log
    assert "AppSync closed during connection setup: code=1005 reason=not provided" in log


def test_new_token_closes_the_connection_and_reconnects_with_it(cloud, start_driver):
    first = demo_token(cloud)
    driver = start_driver(cloud, first)
    driver.wait_connected()
    driver.command("check")  # same context: the connection stays
    time.sleep(0.3)
    assert len(event_messages(cloud, "connection_init")) == 1

    second = cloud.admin.issue_tokens("demo@example.com")["id_token"]
    assert second != first
    driver.token_file.write_text(second)
    driver.command("check")
    driver.wait_until(lambda: len(event_messages(cloud, "subscribe")) == 2)
    assert event_messages(cloud, "subscribe")[-1]["authorization"]["Authorization"] == second
    driver.wait_connected()
    cloud.admin.call("POST", "/locks", {"project_id": PROJECT, "service": "WEB_EDITOR", "message": "", "user_id": "x"})
    assert driver.next_event()["operation_type"] == "ASSET_LOCKED"
    driver.close()
    log = driver.log_text()
    assert first not in log and second not in log


def test_paused_keepalives_end_the_connection(cloud, start_driver):
    # Keep-alive timeout 1 s; the stand-in sends "ka" every 0.2 s until paused.
    cloud.admin.settings(keepalive_interval_seconds=0.2, connection_timeout_ms=1000)
    driver = start_driver(cloud, demo_token(cloud))
    driver.wait_connected()
    time.sleep(1.5)
    assert len(event_messages(cloud, "connection_init")) == 1
    cloud.admin.call("POST", "/events/keepalives", {"paused": True})
    driver.wait_until(lambda: "AppSync keep-alive timed out" in driver.log_text(), timeout=10)
    cloud.admin.call("POST", "/events/keepalives", {"paused": False})
    driver.wait_until(lambda: len(event_messages(cloud, "connection_init")) >= 2)
    driver.wait_connected()
