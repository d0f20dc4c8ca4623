"""Channels of the AppSync Events stand-in: who is subscribed where, and publishing."""
from __future__ import annotations

import asyncio
import json
from typing import Optional

ASSETS_CHANNEL = "/default/%s/assets"


def channel_matches(pattern: str, channel: str) -> bool:
    """A subscription channel matches itself, and one ending in "/*" every channel below it."""
    if pattern.endswith("/*"):
        return channel.startswith(pattern[:-1])
    return pattern == channel


class Connection:
    """One WebSocket client: its outgoing queue and its subscriptions by id."""

    def __init__(self, tenant_id: str = ""):
        self.outbox: asyncio.Queue = asyncio.Queue()
        self.subscriptions: dict[str, str] = {}
        self.tenant_id = tenant_id
        self.close_request: Optional[int] = None

    def send(self, message: dict) -> None:
        self.outbox.put_nowait(message)


class EventsHub:
    def __init__(self):
        self.connections: set[Connection] = set()
        # While set, no connection gets keep-alives (tests of the client's keep-alive timeout).
        self.keepalives_paused = False

    def publish(self, channel: str, event) -> int:
        """Delivers one event (a map, or JSON text) to every matching subscription."""
        text = event if isinstance(event, str) else json.dumps(event)
        delivered = 0
        for connection in list(self.connections):
            for subscription_id, pattern in connection.subscriptions.items():
                if channel_matches(pattern, channel):
                    connection.send({"type": "data", "id": subscription_id, "event": text})
                    delivered += 1
        return delivered

    def publish_lock_event(self, tenant_id: str, event: dict) -> int:
        return self.publish(ASSETS_CHANNEL % tenant_id, event)

    def disconnect_all(self, code: int = 1001) -> int:
        """Asks every connection to close with the code; answers how many there were."""
        for connection in self.connections:
            connection.close_request = code
            connection.send({"type": "__close__"})
        return len(self.connections)

    def subscription_count(self) -> int:
        return sum(len(connection.subscriptions) for connection in self.connections)
