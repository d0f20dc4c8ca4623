"""The client half of the SRP proof, for tests that need many fast sign-ins.

AWS's JavaScript client proves the server half (test_cognito_srp.py); this
one computes the client's side of the same exchange, so flows that the
product runs in two calls (password, then MFA code) can be driven directly.
"""
from __future__ import annotations

import base64
import datetime
import hashlib
import hmac
import secrets

from tools.cloud_emulator.cognito_srp import G, INFO_BITS, K, N, hex_hash, pad_hex

from .clients import cognito


def _timestamp() -> str:
    now = datetime.datetime.now(datetime.timezone.utc)
    return now.strftime("%a %b ") + str(now.day) + now.strftime(" %H:%M:%S UTC %Y")


def password_round(emulator, login: str, password: str, pool_id: str, client_id: str = "test-client"):
    """InitiateAuth and the PASSWORD_VERIFIER answer: (status, answer) of the second call."""
    small_a = secrets.randbits(1024)
    big_a = pow(G, small_a, N)
    status, started = cognito(emulator, "InitiateAuth", {
        "AuthFlow": "USER_SRP_AUTH", "ClientId": client_id,
        "AuthParameters": {"USERNAME": login, "SRP_A": format(big_a, "x")}})
    if status != 200:
        return status, started
    parameters = started["ChallengeParameters"]
    pool_name = pool_id.split("_", 1)[1]
    user_id = parameters["USER_ID_FOR_SRP"]
    big_b = int(parameters["SRP_B"], 16)
    u = int(hex_hash(pad_hex(big_a) + pad_hex(big_b)), 16)
    identity = hashlib.sha256(("%s%s:%s" % (pool_name, user_id, password)).encode()).hexdigest()
    x = int(hex_hash(pad_hex(int(parameters["SALT"], 16)) + identity), 16)
    shared = pow((big_b - K * pow(G, x, N)) % N, small_a + u * x, N)
    prk = hmac.new(bytes.fromhex(pad_hex(u)), bytes.fromhex(pad_hex(shared)), hashlib.sha256).digest()
    key = hmac.new(prk, INFO_BITS + b"\x01", hashlib.sha256).digest()[:16]
    stamp = _timestamp()
    message = pool_name.encode() + user_id.encode() + base64.b64decode(parameters["SECRET_BLOCK"]) + stamp.encode()
    return cognito(emulator, "RespondToAuthChallenge", {
        "ClientId": client_id, "ChallengeName": "PASSWORD_VERIFIER", "ChallengeResponses": {
            "USERNAME": user_id, "PASSWORD_CLAIM_SECRET_BLOCK": parameters["SECRET_BLOCK"], "TIMESTAMP": stamp,
            "PASSWORD_CLAIM_SIGNATURE": base64.b64encode(hmac.new(key, message, hashlib.sha256).digest()).decode()}})
