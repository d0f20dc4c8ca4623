"""Faults tests inject: the next requests of a face fail, stall, drop or misbehave.

A fault matches requests of one face (optionally one GraphQL operation or
Cognito operation) and is used up after `count` matches (-1: until cleared).
"""
from __future__ import annotations

import dataclasses
import itertools
from dataclasses import dataclass
from typing import Any, Optional

GRAPHQL_FACES = ("public_graphql", "ident_graphql", "assets_graphql")
STORAGE_FACES = ("storage_get", "storage_put")
FACES = GRAPHQL_FACES + STORAGE_FACES + ("cognito", "token", "events")
FACE_GROUPS = {"graphql": GRAPHQL_FACES, "storage": STORAGE_FACES}


@dataclass
class Fault:
    face: str
    count: int = 1
    operation: str = ""  # GraphQL operation name or Cognito operation; empty matches all
    status: Optional[int] = None  # answer this status instead of serving
    body: Any = None  # replaces the face's usual error body (JSON value or text)
    delay_seconds: float = 0.0  # wait before answering
    # Serve the request first, then wait and answer the status instead: the
    # cloud did the work but its answer was late or lost.
    after_serving: bool = False
    # GraphQL answers of status 200 that push the client's bounds:
    answer_nesting: Optional[int] = None  # {"data": [[[...]]]} nested this many lists deep
    pad_answer_to_bytes: Optional[int] = None  # the real answer, padded to exactly this size
    # Downloads:
    stall_after_bytes: Optional[int] = None
    stall_seconds: float = 0.0  # 0: until the client gives up
    drop_after_bytes: Optional[int] = None
    bytes_per_second: Optional[float] = None  # serve the body no faster than this
    # A whole, well-formed answer of this many bytes (Content-Length to match):
    # the file's first bytes, or the file followed by filler when longer.
    body_bytes: Optional[int] = None
    ignore_range: bool = False  # answer a Range request with the whole file (200)
    # Replace the object's bytes (same size, new ETag) before serving, as an
    # upload over the same key between two attempts would.
    change_object: bool = False
    # AppSync Events, all during or right after set-up:
    close_code: Optional[int] = None  # close instead of acknowledging
    close_reason: str = ""
    close_payload_hex: Optional[str] = None  # raw close frame payload, e.g. one byte "03"
    reject_message: Optional[str] = None  # answer connection_init with an "error" message
    omit_connection_timeout: bool = False
    connection_timeout_ms: Optional[int] = None
    no_keepalive: bool = False
    subscribe_error: Optional[str] = None
    close_after_subscribe: bool = False
    id: int = 0

    def to_dict(self) -> dict:
        return {k: v for k, v in dataclasses.asdict(self).items() if v not in (None, "", False)}


class FaultRegistry:
    def __init__(self):
        self._faults: list[Fault] = []
        self._ids = itertools.count(1)

    def add(self, definition: dict) -> Fault:
        known = {f.name for f in dataclasses.fields(Fault)} - {"id"}
        unknown = set(definition) - known
        if unknown:
            raise ValueError("unknown fault keys: %s" % ", ".join(sorted(unknown)))
        face = definition.get("face", "")
        if face not in FACES and face not in FACE_GROUPS:
            raise ValueError("face must be one of %s" % ", ".join(FACES + tuple(FACE_GROUPS)))
        fault = Fault(**definition, id=next(self._ids))
        if fault.count == 0 or fault.count < -1:
            raise ValueError("count must be positive or -1")
        self._faults.append(fault)
        return fault

    def take(self, face: str, operation: str = "") -> Optional[Fault]:
        """The first fault that matches, counted as used once."""
        for fault in self._faults:
            if face in FACE_GROUPS.get(fault.face, (fault.face,)) and fault.operation in ("", operation):
                if fault.count > 0:
                    fault.count -= 1
                    if fault.count == 0:
                        self._faults.remove(fault)
                return fault
        return None

    def list(self) -> list[dict]:
        return [fault.to_dict() for fault in self._faults]

    def clear(self) -> None:
        self._faults.clear()
