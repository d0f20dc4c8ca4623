"""AppSync Events clients for tests: an aiohttp one, and a raw one that reads frames byte by byte."""
from __future__ import annotations

import asyncio
import base64
import json
import os
import socket

import aiohttp

API_HOST = "events.appsync-api.sync-emulator.test"
REALTIME_HOST = "events.appsync-realtime-api.sync-emulator.test"
SUBPROTOCOL = "aws-appsync-event-ws"


def header_protocol(token: str, host: str = API_HOST) -> str:
    compact = json.dumps({"host": host, "Authorization": token}, separators=(",", ":"))
    return "header-" + base64.urlsafe_b64encode(compact.encode()).decode().rstrip("=")


def authorisation(token: str, host: str = API_HOST) -> dict:
    return {"host": host, "Authorization": token}


class EventsClient:
    """One connection; use `async with EventsClient(emulator, token) as client`."""

    def __init__(self, emulator, token: str, protocols=None, host: str = REALTIME_HOST):
        self._emulator = emulator
        self._protocols = protocols if protocols is not None else (header_protocol(token), SUBPROTOCOL)
        self._host = host
        self.ws = None

    async def __aenter__(self):
        self._session = aiohttp.ClientSession()
        try:
            self.ws = await self._session.ws_connect(
                "wss://127.0.0.1:%d/event/realtime" % self._emulator.port, protocols=self._protocols,
                ssl=self._emulator.ssl_context(), headers={"Host": self._host})
        except BaseException:
            await self._session.close()
            raise
        return self

    async def __aexit__(self, *exc):
        await self.ws.close()
        await self._session.close()

    async def send(self, message: dict) -> None:
        await self.ws.send_str(json.dumps(message))

    async def receive(self, timeout: float = 5.0):
        """The next message as a map, or the close frame (an aiohttp message) when the server closed."""
        frame = await self.ws.receive(timeout=timeout)
        if frame.type == aiohttp.WSMsgType.TEXT:
            return json.loads(frame.data)
        return frame

    async def receive_type(self, wanted: str, timeout: float = 5.0) -> dict:
        """The next message of a type, skipping keep-alives."""
        while True:
            message = await self.receive(timeout)
            if not isinstance(message, dict) or message.get("type") != "ka" or wanted == "ka":
                assert isinstance(message, dict) and message.get("type") == wanted, message
                return message

    async def set_up(self, token: str, tenant_id: str = "tenant-acme", subscription_id: str = "sub-1") -> dict:
        await self.send({"type": "connection_init"})
        ack = await self.receive_type("connection_ack")
        await self.send({"type": "subscribe", "id": subscription_id, "channel": "/default/%s/assets" % tenant_id,
                         "authorization": authorisation(token)})
        await self.receive_type("subscribe_success")
        return ack


def raw_setup_frame(emulator, token: str) -> tuple[str, bytes]:
    """Handshakes by hand, sends connection_init, and answers (upgrade status line, first frame's bytes)."""
    context = emulator.ssl_context()
    with socket.create_connection(("127.0.0.1", emulator.port), timeout=5) as plain:
        with context.wrap_socket(plain, server_hostname=REALTIME_HOST) as tls:
            key = base64.b64encode(os.urandom(16)).decode()
            tls.sendall(("GET /event/realtime HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\n"
                         "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n"
                         "Sec-WebSocket-Protocol: %s, %s\r\n\r\n"
                         % (REALTIME_HOST, key, header_protocol(token), SUBPROTOCOL)).encode())
            head = b""
            while b"\r\n\r\n" not in head:
                head += tls.recv(1)
            payload = b'{"type": "connection_init"}'
            mask = os.urandom(4)
            tls.sendall(bytes([0x81, 0x80 | len(payload)]) + mask +
                        bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
            frame = b""
            while len(frame) < 2 or len(frame) < 2 + (frame[1] & 0x7F):
                data = tls.recv(1)
                if not data:
                    break
                frame += data
            return head.split(b"\r\n")[0].decode(), frame


def run(coroutine):
    return asyncio.run(coroutine)
