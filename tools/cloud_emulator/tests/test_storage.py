"""Presigned downloads: streaming, signature and expiry checks, injected stalls, drops and wrong-length bodies."""
import hashlib
import http.client as http_client
import socket
import time

import pytest

from . import documents
from .clients import ASSETS, graphql, http, open_stream

BIG_SIZE = 5 * 1048576 + 123


def add_big_version(emulator) -> None:
    emulator.admin.call("POST", "/projects", {"tenant_id": "tenant-acme", "project": {
        "project_id": "prj-big", "name": "Big", "vendor_id": "siemens", "ide_config_id": "tia-portal-v17",
        "versions": [{"file": {"name": "Big.zap17", "generated": {"size": BIG_SIZE, "seed": "big"}}}]}})


def download_url(emulator, token, project_id="prj-big") -> str:
    _, body = graphql(emulator, ASSETS, documents.VERSIONS, {"projectId": project_id}, token)
    return body["data"]["readProjectVersionsForProject"]["items"][0]["downloadUrl"]


def test_large_generated_file_streams_whole(emulator, demo_token):
    add_big_version(emulator)
    connection, response = open_stream(emulator, download_url(emulator, demo_token))
    digest, received, reads = hashlib.sha256(), 0, 0
    while chunk := response.read(1048576):
        digest.update(chunk)
        received += len(chunk)
        reads += 1
    connection.close()
    assert response.status == 200 and int(response.headers["Content-Length"]) == BIG_SIZE
    assert received == BIG_SIZE and reads >= 6
    assert digest.hexdigest() == emulator.admin.call("GET", "/versions/prj-big-v1/digest")["sha256"]


def test_download_refusals(emulator, demo_token):
    url = download_url(emulator, demo_token, "prj-conveyor-line1")
    assert http(emulator, "GET", url, headers={"Authorization": "Bearer " + demo_token})[0] == 400
    assert http(emulator, "GET", url.replace("prj-conveyor-line1-v1", "prj-conveyor-line1-v2"))[0] == 403
    assert http(emulator, "PUT", url, b"overwrite")[0] == 403
    emulator.admin.settings(presign_expires_seconds=0)
    expired = download_url(emulator, demo_token, "prj-conveyor-line1")
    status, _, raw = http(emulator, "GET", expired)
    assert status == 403 and b"<Message>Request has expired</Message>" in raw


def test_injected_status_answers_once_then_serves(emulator, demo_token):
    url = download_url(emulator, demo_token, "prj-conveyor-line1")
    emulator.admin.add_fault(face="storage_get", status=503)
    status, headers, raw = http(emulator, "GET", url)
    assert status == 503 and b"<Code>SlowDown</Code>" in raw and headers["Content-Type"].startswith("application/xml")
    assert http(emulator, "GET", url)[0] == 200


def test_dropped_download_ends_after_exact_byte_count(emulator, demo_token):
    add_big_version(emulator)
    emulator.admin.add_fault(face="storage_get", drop_after_bytes=1500000)
    connection, response = open_stream(emulator, download_url(emulator, demo_token))
    with pytest.raises(http_client.IncompleteRead) as raised:
        response.read()
    connection.close()
    assert len(raised.value.partial) == 1500000


@pytest.mark.parametrize("size", [28, BIG_SIZE + 1048576 + 5], ids=["cut short", "too long"])
def test_a_wrong_length_body_is_a_whole_answer_of_exactly_that_size(emulator, demo_token, size):
    add_big_version(emulator)
    url = download_url(emulator, demo_token)
    whole = http(emulator, "GET", url)[2]
    emulator.admin.add_fault(face="storage_get", body_bytes=size)
    status, headers, raw = http(emulator, "GET", url)
    assert status == 200 and int(headers["Content-Length"]) == size == len(raw)
    assert raw[:BIG_SIZE] == whole[:size] and raw[BIG_SIZE:] == b"\0" * (size - BIG_SIZE)
    assert http(emulator, "GET", url)[2] == whole, "used up after one answer"


def test_stalled_download_sends_nothing_more_until_the_client_gives_up(emulator, demo_token):
    add_big_version(emulator)
    emulator.admin.add_fault(face="storage_get", stall_after_bytes=1048576 + 10)
    connection, response = open_stream(emulator, download_url(emulator, demo_token), timeout=1.0)
    received = b""
    with pytest.raises((socket.timeout, TimeoutError)):
        while chunk := response.read1(65536):
            received += chunk
    connection.close()
    assert len(received) == 1048576 + 10


def test_a_paced_download_moves_at_its_rate_and_arrives_whole(emulator, demo_token):
    add_big_version(emulator)
    url = download_url(emulator, demo_token)
    whole = http(emulator, "GET", url)[2]
    emulator.admin.add_fault(face="storage_get", bytes_per_second=20 * 1048576)
    started = time.monotonic()
    status, _, raw = http(emulator, "GET", url)
    assert status == 200 and raw == whole
    assert time.monotonic() - started >= BIG_SIZE / (20 * 1048576) * 0.9
def _get(emulator, url, headers):
    connection, response = open_stream(emulator, url, headers=headers)
    body = response.read()
    connection.close()
    return response, body


@pytest.mark.parametrize("fault, if_range_matches, expect_part", [
    ({}, True, True),
    ({"ignore_range": True}, True, False),
    ({}, False, False),  # the client's copy is of another object version
    ({"change_object": True}, True, False),
], ids=["served as a part", "range ignored", "if-range differs", "object changed"])
def test_range_requests(emulator, demo_token, fault, if_range_matches, expect_part):
    add_big_version(emulator)
    url = download_url(emulator, demo_token)
    first, whole = _get(emulator, url, {})
    etag = first.headers["ETag"]
    if fault:
        emulator.admin.add_fault(face="storage_get", **fault)
    emulator.admin.clear_transfers()
    start = BIG_SIZE - 1000
    response, body = _get(emulator, url, {"Range": "bytes=%d-" % start,
                                          "If-Range": etag if if_range_matches else '"other"'})
    served = emulator.admin.transfers()["prj-big-v1"]
    if expect_part:
        assert response.status == 206 and body == whole[start:]
        assert response.headers["Content-Range"] == "bytes %d-%d/%d" % (start, BIG_SIZE - 1, BIG_SIZE)
        assert served["bytes"] == 1000 and served["requests"] == [{"range": "bytes=%d-" % start, "status": 206, "bytes": 1000}]
    else:
        assert response.status == 200 and len(body) == BIG_SIZE and served["bytes"] == BIG_SIZE
        assert (body != whole) == bool(fault.get("change_object"))
        assert (response.headers["ETag"] != etag) == bool(fault.get("change_object"))
