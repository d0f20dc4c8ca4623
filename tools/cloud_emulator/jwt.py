"""RS256 JSON Web Tokens: signing, checking, and the key set that publishes the key."""
from __future__ import annotations

import base64
import json
import secrets

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa


class JwtError(Exception):
    pass


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def b64url_decode(text: str) -> bytes:
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class JwtSigner:
    def __init__(self):
        self._key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        self.key_id = secrets.token_hex(16)

    def sign(self, claims: dict) -> str:
        header = {"kid": self.key_id, "alg": "RS256"}
        signing_input = "%s.%s" % (b64url(_compact(header)), b64url(_compact(claims)))
        signature = self._key.sign(signing_input.encode("ascii"), padding.PKCS1v15(), hashes.SHA256())
        return signing_input + "." + b64url(signature)

    def verify(self, token: str) -> dict:
        """The claims of a token this signer made; JwtError for anything else."""
        parts = token.split(".")
        if len(parts) != 3:
            raise JwtError("token is not a JWT")
        try:
            header = json.loads(b64url_decode(parts[0]))
            signature = b64url_decode(parts[2])
            self._key.public_key().verify(signature, ("%s.%s" % (parts[0], parts[1])).encode("ascii"),
                                          padding.PKCS1v15(), hashes.SHA256())
            claims = json.loads(b64url_decode(parts[1]))
        except (ValueError, InvalidSignature) as error:
            raise JwtError("token signature or encoding is invalid") from error
        if header.get("alg") != "RS256" or not isinstance(claims, dict):
            raise JwtError("token header or payload is invalid")
        return claims

    def jwks(self) -> dict:
        numbers = self._key.public_key().public_numbers()
        return {"keys": [{
            "alg": "RS256", "e": b64url(_int_bytes(numbers.e)), "kid": self.key_id,
            "kty": "RSA", "n": b64url(_int_bytes(numbers.n)), "use": "sig"}]}


def _compact(value: dict) -> bytes:
    return json.dumps(value, separators=(",", ":")).encode("utf-8")


def _int_bytes(value: int) -> bytes:
    return value.to_bytes((value.bit_length() + 7) // 8, "big")
