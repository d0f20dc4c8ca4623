"""The server half of Cognito's SRP-6a password proof (USER_SRP_AUTH).

Hex texts are padded the way AWS's clients pad them ("00" before a value
whose first hex digit has the high bit set), since the hashes cover text
forms, not numbers.
"""
from __future__ import annotations

import base64
import datetime as _dt
import hashlib
import hmac
import re
import secrets
from dataclasses import dataclass

N_HEX = (
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AAAC42DAD33170D04507A33A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
    "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864D87602733EC86A64521F2B18177B200C"
    "BBE117577A615D6C770988C0BAD946E208E24FA074E5AB3143DB5BFCE0FD108E4B82D120A93AD2CAFFFFFFFFFFFFFFFF")
N = int(N_HEX, 16)
G = 2
INFO_BITS = b"Caldera Derived Key"
_TIMESTAMP = re.compile(r"^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                        r"(\d{1,2}) (\d{2}):(\d{2}):(\d{2}) UTC (\d{4})$")
_MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def pad_hex(value: int) -> str:
    text = format(value, "x")
    if len(text) % 2:
        text = "0" + text
    return "00" + text if text[0] in "89abcdef" else text


def hex_hash(hex_text: str) -> str:
    return hashlib.sha256(bytes.fromhex(hex_text)).hexdigest()


K = int(hex_hash(pad_hex(N) + pad_hex(G)), 16)


@dataclass
class SrpChallenge:
    """One pending password proof: what the server sent and must remember."""

    user_id_for_srp: str
    client_id: str
    salt_hex: str
    secret_block: str
    big_a: int
    big_b: int
    small_b: int
    verifier: int
    issued_at: float

    @property
    def srp_b_hex(self) -> str:
        return format(self.big_b, "x")


def password_verifier(pool_name: str, user_id_for_srp: str, password: str, salt_hex: str) -> int:
    identity = hashlib.sha256(("%s%s:%s" % (pool_name, user_id_for_srp, password)).encode("utf-8")).hexdigest()
    x = int(hex_hash(pad_hex(int(salt_hex, 16)) + identity), 16)
    return pow(G, x, N)


def start_challenge(srp_a_hex: str, pool_name: str, user_id_for_srp: str, password: str,
                    client_id: str, now: float) -> SrpChallenge:
    """Answers the client's A with B; ValueError for an A that breaks the proof."""
    big_a = int(srp_a_hex, 16)
    if big_a % N == 0:
        raise ValueError("SRP_A mod N cannot be 0")
    salt_hex = secrets.token_hex(16)
    verifier = password_verifier(pool_name, user_id_for_srp, password, salt_hex)
    while True:
        # 1024 random bits, like the clients' own secret: ample, and a third of the work of a full-size one.
        small_b = secrets.randbits(1024) | 1
        big_b = (K * verifier + pow(G, small_b, N)) % N
        if big_b != 0:
            break
    secret_block = base64.b64encode(secrets.token_bytes(96)).decode("ascii")
    return SrpChallenge(user_id_for_srp, client_id, salt_hex, secret_block, big_a, big_b,
                        small_b, verifier, now)


def password_key(challenge: SrpChallenge) -> bytes:
    """The 16-byte key both sides derive from the shared secret."""
    u = int(hex_hash(pad_hex(challenge.big_a) + pad_hex(challenge.big_b)), 16)
    if u == 0:
        raise ValueError("U cannot be zero")
    shared = pow(challenge.big_a * pow(challenge.verifier, u, N) % N, challenge.small_b, N)
    prk = hmac.new(bytes.fromhex(pad_hex(u)), bytes.fromhex(pad_hex(shared)), hashlib.sha256).digest()
    return hmac.new(prk, INFO_BITS + b"\x01", hashlib.sha256).digest()[:16]


def expected_signature(challenge: SrpChallenge, pool_name: str, timestamp: str) -> str:
    message = (pool_name.encode("utf-8") + challenge.user_id_for_srp.encode("utf-8")
               + base64.b64decode(challenge.secret_block) + timestamp.encode("utf-8"))
    digest = hmac.new(password_key(challenge), message, hashlib.sha256).digest()
    return base64.b64encode(digest).decode("ascii")


def signature_matches(challenge: SrpChallenge, pool_name: str, timestamp: str, signature: str) -> bool:
    return hmac.compare_digest(expected_signature(challenge, pool_name, timestamp), signature)


def parse_timestamp(text: str) -> _dt.datetime | None:
    """The client's "ddd MMM D HH:mm:ss UTC YYYY" time; None when malformed."""
    match = _TIMESTAMP.match(text or "")
    if not match:
        return None
    _, month, day, hour, minute, second, year = match.groups()
    try:
        return _dt.datetime(int(year), _MONTHS.index(month) + 1, int(day), int(hour), int(minute),
                            int(second), tzinfo=_dt.timezone.utc)
    except ValueError:
        return None
