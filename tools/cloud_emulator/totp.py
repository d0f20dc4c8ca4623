"""Authenticator-app codes (time-based one-time passwords, 30 s, 6 digits, SHA-1)."""
from __future__ import annotations

import base64
import hashlib
import hmac
import struct
import time


def totp_code(secret_base32: str, at: float | None = None, step: int = 30) -> str:
    key = base64.b32decode(secret_base32.upper() + "=" * (-len(secret_base32) % 8))
    counter = int((time.time() if at is None else at) // step)
    digest = hmac.new(key, struct.pack(">Q", counter), hashlib.sha1).digest()
    offset = digest[-1] & 0x0F
    value = struct.unpack(">I", digest[offset:offset + 4])[0] & 0x7FFFFFFF
    return "%06d" % (value % 1000000)


def totp_matches(secret_base32: str, code: str, at: float | None = None) -> bool:
    """Accepts the current code and its neighbours, for clock drift."""
    now = time.time() if at is None else at
    return any(hmac.compare_digest(totp_code(secret_base32, now + drift), code) for drift in (-30, 0, 30))
