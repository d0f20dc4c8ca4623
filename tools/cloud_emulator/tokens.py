"""Cognito-style tokens: ID and access JWTs, opaque refresh tokens, revocation."""
from __future__ import annotations

import secrets
import time
import uuid
from dataclasses import dataclass

from .jwt import JwtError, JwtSigner
from .model import User
from .settings import EmulatorSettings
from .state import CloudState


class TokenRejected(Exception):
    """A bearer or refresh token that must not be honoured; `reason` says why."""

    def __init__(self, reason: str):
        super().__init__(reason)
        self.reason = reason  # "missing", "invalid", "expired" or "revoked"


@dataclass
class RefreshGrant:
    username: str
    client_id: str
    expires_at: float
    revoked: bool = False


class TokenIssuer:
    def __init__(self, settings: EmulatorSettings, state: CloudState, issuer_base: str):
        self._settings = settings
        self._state = state
        self._issuer_base = issuer_base.rstrip("/")
        self.signer = JwtSigner()
        self._grants: dict[str, RefreshGrant] = {}
        self._jtis_by_user: dict[str, set[str]] = {}
        self._revoked_jtis: set[str] = set()

    @property
    def issuer(self) -> str:
        return "%s/%s" % (self._issuer_base, self._settings.user_pool_id)

    def issue(self, user: User, client_id: str) -> dict:
        """A full token set for a sign-in, as the token endpoint names its keys."""
        tokens = self._jwt_pair(user, client_id, int(time.time()))
        refresh_token = secrets.token_urlsafe(96)
        self._grants[refresh_token] = RefreshGrant(
            user.username, client_id, time.time() + self._settings.refresh_token_lifetime_seconds)
        tokens["refresh_token"] = refresh_token
        return tokens

    def refresh(self, refresh_token: str, client_id: str) -> dict:
        """New ID and access tokens for a live refresh token of the same client."""
        grant = self._grants.get(refresh_token)
        if grant is None or grant.client_id != client_id:
            raise TokenRejected("invalid")
        if grant.revoked:
            raise TokenRejected("revoked")
        if time.time() >= grant.expires_at:
            raise TokenRejected("expired")
        user = self._state.users.get(grant.username)
        if user is None or user.disabled:
            raise TokenRejected("revoked")
        return self._jwt_pair(user, client_id, int(time.time()))

    def check_id_token(self, token: str) -> tuple[dict, User]:
        """The claims and user of a live ID token; TokenRejected otherwise."""
        if not token:
            raise TokenRejected("missing")
        try:
            claims = self.signer.verify(token)
        except JwtError:
            raise TokenRejected("invalid") from None
        if claims.get("token_use") != "id" or claims.get("iss") != self.issuer:
            raise TokenRejected("invalid")
        if claims.get("jti") in self._revoked_jtis:
            raise TokenRejected("revoked")
        if time.time() >= float(claims.get("exp", 0)):
            raise TokenRejected("expired")
        user = self._state.users.get(claims.get("cognito:username", ""))
        if user is None:
            raise TokenRejected("invalid")
        if user.disabled:
            raise TokenRejected("revoked")
        return claims, user

    def revoke_token(self, token: str) -> bool:
        """Revokes one refresh token or one JWT (expired ones too)."""
        if token in self._grants:
            self._grants[token].revoked = True
            return True
        try:
            claims = self.signer.verify(token)
        except JwtError:
            return False
        self._revoked_jtis.add(claims.get("jti", ""))
        return True

    def revoke_user(self, username: str) -> int:
        """Revokes every token issued to a user; answers how many."""
        jtis = self._jtis_by_user.get(username, set())
        self._revoked_jtis |= jtis
        grants = [g for g in self._grants.values() if g.username == username and not g.revoked]
        for grant in grants:
            grant.revoked = True
        return len(jtis) + len(grants)

    def _jwt_pair(self, user: User, client_id: str, now: int) -> dict:
        lifetime = self._settings.id_token_lifetime_seconds
        origin = str(uuid.uuid4())
        common = {"sub": user.sub, "iss": self.issuer, "origin_jti": origin,
                  "event_id": str(uuid.uuid4()), "auth_time": now, "iat": now, "exp": now + lifetime}
        id_claims = dict(common, **{
            "aud": client_id, "token_use": "id", "jti": str(uuid.uuid4()),
            "cognito:username": user.username, "email": user.email, "email_verified": True,
            "custom:tenantId": user.tenant_id, "custom:userId": user.user_id,
            "custom:isSystemUser": "true" if user.is_system_user else "false"})
        if user.super_tenant_id:
            id_claims["custom:superTenantId"] = user.super_tenant_id
        if user.groups:
            id_claims["cognito:groups"] = list(user.groups)
        access_claims = dict(common, **{
            "client_id": client_id, "token_use": "access", "jti": str(uuid.uuid4()),
            "scope": "aws.cognito.signin.user.admin", "username": user.username})
        self._jtis_by_user.setdefault(user.username, set()).update(
            {id_claims["jti"], access_claims["jti"]})
        return {"id_token": self.signer.sign(id_claims), "access_token": self.signer.sign(access_claims),
                "expires_in": lifetime, "token_type": "Bearer"}
