"""The AppSync Events real-time WebSocket: set-up, subscriptions, keep-alives, events.

Messages are JSON text frames; the client authorises with a "header-"
subprotocol (base64url JSON of host and token) and again in each subscribe.
"""
from __future__ import annotations

import asyncio
import base64
import binascii
import json
from typing import Optional

from aiohttp import WSMsgType, web

from .events_hub import Connection
from .faults import Fault
from .tokens import TokenRejected

SUBPROTOCOL = "aws-appsync-event-ws"
HEADER_PREFIX = "header-"
UNAUTHORIZED = "UnauthorizedException"


def header_authorisation(request: web.Request) -> Optional[dict]:
    """The map carried by the "header-" subprotocol the client offered, if any."""
    offered = [item.strip() for item in request.headers.get("Sec-WebSocket-Protocol", "").split(",")]
    for protocol in offered:
        if protocol.startswith(HEADER_PREFIX):
            encoded = protocol[len(HEADER_PREFIX):]
            try:
                value = json.loads(base64.urlsafe_b64decode(encoded + "=" * (-len(encoded) % 4)))
            except (ValueError, binascii.Error):
                return None
            return value if isinstance(value, dict) else None
    return None


def _errors(error_type: str, message: str) -> list[dict]:
    return [{"errorType": error_type, "message": message}]


async def handle_realtime(request: web.Request) -> web.StreamResponse:
    auth = header_authorisation(request)
    if auth is None:
        return web.json_response({"errors": _errors(UNAUTHORIZED, "Missing or invalid authorization header")},
                                 status=401)
    ws = web.WebSocketResponse(protocols=(SUBPROTOCOL,))
    await ws.prepare(request)
    session = RealtimeSession(request, ws, auth, request.get("fault"))
    await session.run()
    return ws


class RealtimeSession:
    def __init__(self, request: web.Request, ws: web.WebSocketResponse, auth: dict, fault: Optional[Fault]):
        self._services = request.app["services"]
        self._request = request
        self._ws = ws
        self._auth = auth
        self._fault = fault
        self._connection = Connection()
        self._initialised = False
        self._tasks: list[asyncio.Task] = []
        self._writer: Optional[asyncio.Task] = None

    async def run(self) -> None:
        hub = self._services.hub
        hub.connections.add(self._connection)
        self._writer = asyncio.create_task(self._write_loop())
        try:
            async for frame in self._ws:
                if frame.type == WSMsgType.TEXT:
                    await self._on_text(frame.data)
                if self._ws.closed:
                    break
        finally:
            hub.connections.discard(self._connection)
            for task in self._tasks:
                task.cancel()
            await self._finish_writer()

    async def _finish_writer(self) -> None:
        # A close the writer started (with its own code) must run to its end,
        # or the connection would be closed again with the default code.
        if self._connection.close_request is not None:
            await asyncio.wait([self._writer], timeout=5)
        self._writer.cancel()

    async def _write_loop(self) -> None:
        while True:
            message = await self._connection.outbox.get()
            if message.get("type") == "__close__":
                await self._ws.close(code=self._connection.close_request or 1000)
                return
            await self._ws.send_str(json.dumps(message))

    async def _keepalive_loop(self) -> None:
        while True:
            await asyncio.sleep(self._services.settings.keepalive_interval_seconds)
            if not self._services.hub.keepalives_paused:
                self._connection.send({"type": "ka"})

    async def _on_text(self, text: str) -> None:
        try:
            message = json.loads(text)
        except ValueError:
            message = None
        self._services.request_log.record({"face": "events", "kind": "message", "message": message
                                           if message is not None else text})
        if not isinstance(message, dict):
            self._connection.send({"type": "error", "errors": _errors("InvalidMessageException",
                                                                    "Message is not a JSON object")})
            return
        kind = message.get("type")
        if kind == "connection_init" and not self._initialised:
            await self._on_init()
        elif not self._initialised:
            self._connection.send({"type": "error", "errors": _errors(
                "InvalidMessageException", "connection_init must come first")})
        elif kind == "subscribe":
            self._on_subscribe(message)
        elif kind == "unsubscribe":
            self._on_unsubscribe(message)
        elif kind == "publish":
            self._on_publish(message)
        else:
            self._connection.send({"type": "error", "errors": _errors(
                "UnsupportedOperation", "Unsupported message type: %s" % kind)})

    # -- set-up --------------------------------------------------------------
    async def _on_init(self) -> None:
        fault = self._fault or Fault(face="events")
        if fault.close_payload_hex is not None:
            # A close frame with exactly these payload bytes (even one byte,
            # which no well-behaved server sends), then the connection ends.
            await self._ws._writer._send_frame(bytes.fromhex(fault.close_payload_hex), WSMsgType.CLOSE)
            self._request.transport.close()
            return
        if fault.close_code is not None:
            await self._ws.close(code=fault.close_code, message=fault.close_reason.encode("utf-8"))
            return
        rejection = fault.reject_message or self._rejection(self._auth)
        if rejection:
            self._connection.send({"type": "error", "errors": _errors(UNAUTHORIZED, rejection)})
            return
        self._initialised = True
        ack = {"type": "connection_ack"}
        if not fault.omit_connection_timeout:
            ack["connectionTimeoutMs"] = fault.connection_timeout_ms or self._services.settings.connection_timeout_ms
        self._connection.send(ack)
        if not fault.no_keepalive:
            self._tasks.append(asyncio.create_task(self._keepalive_loop()))

    def _rejection(self, authorisation) -> str:
        """Why an authorisation map is refused; empty when it is accepted."""
        if not isinstance(authorisation, dict):
            return "Authorization is missing"
        realtime_host = self._request.host.split(":")[0]
        if "appsync-realtime-api" in realtime_host:
            expected = realtime_host.replace("appsync-realtime-api", "appsync-api", 1)
            if str(authorisation.get("host", "")).split(":")[0] != expected:
                return "The host in the authorization does not match this API"
        try:
            _, user = self._services.tokens.check_id_token(str(authorisation.get("Authorization", "")))
        except TokenRejected:
            return "You are not authorized to make this call."
        self._connection.tenant_id = user.tenant_id
        return ""

    # -- subscriptions ---------------------------------------------------------
    def _on_subscribe(self, message: dict) -> None:
        subscription_id = message.get("id")
        channel = message.get("channel")
        fault = self._fault
        problem = self._subscribe_problem(subscription_id, channel, message.get("authorization"))
        if fault is not None and fault.subscribe_error:
            problem = (UNAUTHORIZED, fault.subscribe_error)
        if problem:
            self._connection.send({"type": "subscribe_error", "id": subscription_id, "errors": _errors(*problem)})
            return
        self._connection.subscriptions[subscription_id] = channel
        self._connection.send({"type": "subscribe_success", "id": subscription_id})
        if fault is not None and fault.close_after_subscribe:
            self._connection.close_request = 1001
            self._connection.send({"type": "__close__"})

    def _subscribe_problem(self, subscription_id, channel, authorisation) -> Optional[tuple[str, str]]:
        if not isinstance(subscription_id, str) or not subscription_id:
            return ("BadRequestException", "Subscription id is required")
        if subscription_id in self._connection.subscriptions:
            return ("BadRequestException", "Subscription id is already in use")
        segments = channel.split("/") if isinstance(channel, str) else []
        if len(segments) < 3 or segments[0] != "" or segments[1] != "default" or "" in segments[2:]:
            return ("BadRequestException", "Channel must be /default/ followed by segments")
        rejection = self._rejection(authorisation)
        if rejection:
            return (UNAUTHORIZED, rejection)
        if segments[2] != self._connection.tenant_id:
            return (UNAUTHORIZED, "You are not authorized to subscribe to this channel.")
        return None

    def _on_unsubscribe(self, message: dict) -> None:
        subscription_id = message.get("id")
        if self._connection.subscriptions.pop(subscription_id, None) is None:
            self._connection.send({"type": "unsubscribe_error", "id": subscription_id,
                                   "errors": _errors("UnknownOperationError", "Unknown subscription id")})
            return
        self._connection.send({"type": "unsubscribe_success", "id": subscription_id})

    def _on_publish(self, message: dict) -> None:
        events = message.get("events")
        channel = message.get("channel")
        rejection = self._rejection(message.get("authorization"))
        if rejection or not isinstance(channel, str) or not isinstance(events, list):
            self._connection.send({"type": "publish_error", "id": message.get("id"),
                                   "errors": _errors(UNAUTHORIZED if rejection else "BadRequestException",
                                                     rejection or "channel and events are required")})
            return
        for event in events:
            self._services.hub.publish(channel, event)
        self._connection.send({"type": "publish_success", "id": message.get("id"), "failed": [],
                               "successful": [{"identifier": str(i), "index": i} for i in range(len(events))]})
