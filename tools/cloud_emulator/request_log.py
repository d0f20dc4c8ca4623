"""The log of requests the faces received, with bodies, for tests to assert on."""
from __future__ import annotations

import itertools
import time
from collections import deque
from typing import Optional

MAX_ENTRIES = 20000


class RequestLog:
    def __init__(self):
        self._entries: deque[dict] = deque(maxlen=MAX_ENTRIES)
        self._seq = itertools.count(1)

    def record(self, entry: dict) -> dict:
        entry = dict(entry, seq=next(self._seq), time=time.time())
        self._entries.append(entry)
        return entry

    def query(self, face: Optional[str] = None, since: int = 0) -> list[dict]:
        return [entry for entry in self._entries
                if entry["seq"] > since and (face is None or entry.get("face") == face)]

    def clear(self) -> None:
        self._entries.clear()
