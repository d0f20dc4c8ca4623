"""The AppSync Events WebSocket: set-up, subscription, lock events, keep-alives, injected faults."""
import asyncio
import json

import aiohttp
import pytest

from . import documents
from .clients import ASSETS, graphql
from .ws_clients import (SUBPROTOCOL, EventsClient, authorisation, header_protocol,
                         raw_setup_frame, run)


def lock_mutation(emulator, token, document, variables):
    return asyncio.to_thread(graphql, emulator, ASSETS, document, variables, token)


def test_subscription_receives_lock_events_of_graphql_mutations(emulator, demo_token):
    async def scenario():
        async with EventsClient(emulator, demo_token) as client:
            assert client.ws.protocol == SUBPROTOCOL
            ack = await client.set_up(demo_token, subscription_id="0b9c2d4e-1f3a-4b5c-8d6e-7f8091a2b3c4")
            assert ack == {"type": "connection_ack", "connectionTimeoutMs": 300000}
            await lock_mutation(emulator, demo_token, documents.CREATE_LOCK, {"lock": {
                "resourceId": "prj-mixer-station", "resourceType": "PROJECT", "service": "SYNC_CLIENT",
                "message": "m"}})
            locked = await client.receive_type("data")
            await lock_mutation(emulator, demo_token, documents.DELETE_LOCK,
                                {"resourceType": "PROJECT", "resourceId": "prj-mixer-station"})
            unlocked = await client.receive_type("data")
            return locked, unlocked

    locked, unlocked = run(scenario())
    assert locked["id"] == "0b9c2d4e-1f3a-4b5c-8d6e-7f8091a2b3c4"
    assert isinstance(locked["event"], str)  # JSON text, as AppSync delivers it
    for message, operation in ((locked, "ASSET_LOCKED"), (unlocked, "ASSET_UNLOCKED")):
        event = json.loads(message["event"])
        assert (event["asset_type"], event["operation_type"], event["asset_id"]) == \
            ("PROJECT", operation, "prj-mixer-station")


def test_keepalives_publish_unsubscribe_and_disconnect(emulator, demo_token):
    emulator.admin.settings(keepalive_interval_seconds=0.1)
    admin = emulator.admin

    async def scenario():
        async with EventsClient(emulator, demo_token) as client:
            await client.set_up(demo_token)
            assert await client.receive_type("ka", timeout=2)
            await asyncio.to_thread(admin.call, "POST", "/events/keepalives", {"paused": True})
            while await client.receive_type("ka", timeout=0.3):
                pass  # the ones already sent; then silence

    with pytest.raises(asyncio.TimeoutError):
        run(scenario())

    async def publish_and_leave():
        async with EventsClient(emulator, demo_token) as client:
            await client.set_up(demo_token)
            delivered = await asyncio.to_thread(admin.publish, "tenant-acme",
                                                {"asset_type": "project", "operation_type": "asset_locked"})
            data = await client.receive_type("data")
            await client.send({"type": "unsubscribe", "id": "sub-1"})
            unsubscribed = await client.receive_type("unsubscribe_success")
            await asyncio.to_thread(admin.call, "POST", "/events/disconnect", {"code": 1012})
            return delivered, data, unsubscribed, await client.receive()

    delivered, data, unsubscribed, closed = run(publish_and_leave())
    assert delivered == 1 and json.loads(data["event"])["operation_type"] == "asset_locked"
    assert unsubscribed == {"type": "unsubscribe_success", "id": "sub-1"}
    assert (closed.type, closed.data) == (aiohttp.WSMsgType.CLOSE, 1012)


def test_handshake_without_header_authorisation_is_refused(emulator):
    async def scenario():
        async with EventsClient(emulator, "", protocols=(SUBPROTOCOL,)):
            pass

    with pytest.raises(aiohttp.WSServerHandshakeError) as refused:
        run(scenario())
    assert refused.value.status == 401


@pytest.mark.parametrize("header_token, header_host, subscribe_tenant, expected", [
    ("not-a-token", None, None, "error"),
    ("demo", "other.appsync-api.sync-emulator.test", None, "error"),
    ("demo", None, "tenant-beta", "subscribe_error"),
    ("expired", None, None, "error"),
])
def test_set_up_refusals(emulator, demo_token, header_token, header_host, subscribe_tenant, expected):
    emulator.admin.settings(id_token_lifetime_seconds=0)
    tokens = {"demo": demo_token, "not-a-token": "not-a-token",
              "expired": emulator.admin.issue_tokens("demo@example.com")["id_token"]}
    token = tokens[header_token]
    protocols = (header_protocol(token, header_host or "events.appsync-api.sync-emulator.test"), SUBPROTOCOL)

    async def scenario():
        async with EventsClient(emulator, token, protocols=protocols) as client:
            await client.send({"type": "connection_init"})
            first = await client.receive()
            if first.get("type") != "connection_ack":
                return first
            await client.send({"type": "subscribe", "id": "s", "channel": "/default/%s/assets" % subscribe_tenant,
                               "authorization": authorisation(token)})
            return await client.receive()

    answer = run(scenario())
    assert answer["type"] == expected
    assert answer["errors"][0]["errorType"] == "UnauthorizedException"


@pytest.mark.parametrize("fault, check", [
    ({"reject_message": "Token was rejected"},
     lambda m: m["type"] == "error" and m["errors"][0]["message"] == "Token was rejected"),
    ({"omit_connection_timeout": True}, lambda m: m == {"type": "connection_ack"}),
    ({"connection_timeout_ms": 500}, lambda m: m == {"type": "connection_ack", "connectionTimeoutMs": 500}),
    ({"close_code": 1011, "close_reason": "maintenance"},
     lambda m: m.type == aiohttp.WSMsgType.CLOSE and (m.data, m.extra) == (1011, "maintenance")),
])
def test_set_up_faults(emulator, demo_token, fault, check):
    emulator.admin.add_fault(face="events", **fault)

    async def scenario():
        async with EventsClient(emulator, demo_token) as client:
            await client.send({"type": "connection_init"})
            return await client.receive()

    assert check(run(scenario()))


def test_close_frame_with_one_byte_payload_during_set_up(emulator, demo_token):
    # The raw client also checks the certificate against the real-time host name.
    emulator.admin.add_fault(face="events", close_payload_hex="03")
    status_line, frame = raw_setup_frame(emulator, demo_token)
    assert status_line == "HTTP/1.1 101 Switching Protocols"
    assert frame == bytes([0x88, 0x01, 0x03])  # FIN + close, one payload byte


def test_subscription_faults(emulator, demo_token):
    emulator.admin.settings(keepalive_interval_seconds=0.1)
    emulator.admin.add_fault(face="events", no_keepalive=True, close_after_subscribe=True)
    emulator.admin.add_fault(face="events", subscribe_error="Subscription limit reached")

    async def scenario():
        async with EventsClient(emulator, demo_token) as quiet:
            await quiet.send({"type": "connection_init"})
            await quiet.receive_type("connection_ack")
            await quiet.send({"type": "subscribe", "id": "s", "channel": "/default/tenant-acme/assets",
                              "authorization": authorisation(demo_token)})
            after_ack = [await quiet.receive(), await quiet.receive()]
        async with EventsClient(emulator, demo_token) as refused:
            await refused.send({"type": "connection_init"})
            await refused.receive_type("connection_ack")
            await refused.send({"type": "subscribe", "id": "s", "channel": "/default/tenant-acme/assets",
                                "authorization": authorisation(demo_token)})
            return after_ack, await refused.receive_type("subscribe_error")

    after_ack, subscribe_error = run(scenario())
    assert after_ack[0] == {"type": "subscribe_success", "id": "s"}  # no "ka" came first
    assert after_ack[1].type == aiohttp.WSMsgType.CLOSE
    assert subscribe_error["errors"][0]["message"] == "Subscription limit reached"
