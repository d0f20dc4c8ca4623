"""Cognito sign-in flows: SRP password proof, new-password and software-token MFA challenges."""
from __future__ import annotations

import datetime as _dt
import json
import secrets
import time
from dataclasses import dataclass

from . import cognito_srp
from .model import User
from .settings import EmulatorSettings
from .state import CloudState
from .tokens import TokenIssuer, TokenRejected
from .totp import totp_matches

SRP_CHALLENGE_SECONDS = 300
TIMESTAMP_SKEW_SECONDS = 900
MAX_MFA_ATTEMPTS = 3
MIN_PASSWORD_LENGTH = 8


class CognitoError(Exception):
    """An AWS service error: `error_type` becomes "__type"."""

    def __init__(self, error_type: str, message: str):
        super().__init__(message)
        self.error_type = error_type
        self.message = message


@dataclass
class ChallengeSession:
    kind: str  # "SOFTWARE_TOKEN_MFA", "NEW_PASSWORD_REQUIRED" or a user's challenge_after_password
    username: str
    client_id: str
    expires_at: float
    attempts: int = 0


def _invalid(message: str) -> CognitoError:
    return CognitoError("InvalidParameterException", message)


def _required(values: dict, *names: str) -> list[str]:
    missing = [name for name in names if not isinstance(values.get(name), str) or not values.get(name)]
    if missing:
        raise _invalid("Missing required parameter %s" % missing[0])
    return [values[name] for name in names]


class CognitoFlows:
    def __init__(self, state: CloudState, settings: EmulatorSettings, tokens: TokenIssuer):
        self._state = state
        self._settings = settings
        self._tokens = tokens
        self._srp: dict[str, cognito_srp.SrpChallenge] = {}
        self._sessions: dict[str, ChallengeSession] = {}

    # -- InitiateAuth ------------------------------------------------------
    def initiate_auth(self, request: dict) -> dict:
        client_id = self._client(request)
        flow = request.get("AuthFlow")
        params = request.get("AuthParameters") or {}
        if flow == "USER_SRP_AUTH":
            return self._start_srp(client_id, params)
        if flow in ("REFRESH_TOKEN_AUTH", "REFRESH_TOKEN"):
            (refresh_token,) = _required(params, "REFRESH_TOKEN")
            try:
                tokens = self._tokens.refresh(refresh_token, client_id)
            except TokenRejected as rejected:
                raise CognitoError("NotAuthorizedException", _refresh_message(rejected.reason)) from None
            return {"AuthenticationResult": _authentication_result(tokens), "ChallengeParameters": {}}
        raise _invalid("%s flow not enabled for this client" % flow)

    def _start_srp(self, client_id: str, params: dict) -> dict:
        login, srp_a = _required(params, "USERNAME", "SRP_A")
        user = self._user(login)
        try:
            challenge = cognito_srp.start_challenge(srp_a, self._settings.pool_name, user.username,
                                                    user.password, client_id, time.time())
        except ValueError as error:
            raise _invalid(str(error)) from None
        self._forget_stale()
        self._srp[challenge.secret_block] = challenge
        return {"ChallengeName": "PASSWORD_VERIFIER", "ChallengeParameters": {
            "SALT": challenge.salt_hex, "SECRET_BLOCK": challenge.secret_block,
            "SRP_B": challenge.srp_b_hex, "USERNAME": user.username,
            "USER_ID_FOR_SRP": user.username}}

    # -- RespondToAuthChallenge ------------------------------------------------
    def respond_to_auth_challenge(self, request: dict) -> dict:
        client_id = self._client(request)
        name = request.get("ChallengeName")
        responses = request.get("ChallengeResponses") or {}
        if name == "PASSWORD_VERIFIER":
            return self._verify_password(client_id, responses)
        if name == "SOFTWARE_TOKEN_MFA":
            return self._verify_mfa(client_id, request.get("Session") or "", responses)
        if name == "NEW_PASSWORD_REQUIRED":
            return self._set_new_password(client_id, request.get("Session") or "", responses)
        raise _invalid("Invalid challenge name %s" % name)

    def _verify_password(self, client_id: str, responses: dict) -> dict:
        username, block, timestamp, signature = _required(
            responses, "USERNAME", "PASSWORD_CLAIM_SECRET_BLOCK", "TIMESTAMP", "PASSWORD_CLAIM_SIGNATURE")
        moment = cognito_srp.parse_timestamp(timestamp)
        if moment is None:
            raise _invalid("TIMESTAMP format should be EEE MMM d HH:mm:ss z yyyy in english.")
        challenge = self._srp.pop(block, None)
        if challenge is None or challenge.client_id != client_id \
                or time.time() - challenge.issued_at > SRP_CHALLENGE_SECONDS:
            raise CognitoError("NotAuthorizedException", "Invalid session for the user, session is expired.")
        user = self._user(username)
        drift = abs((moment - _dt.datetime.now(_dt.timezone.utc)).total_seconds())
        if user.username != challenge.user_id_for_srp or drift > TIMESTAMP_SKEW_SECONDS or \
                not cognito_srp.signature_matches(challenge, self._settings.pool_name, timestamp, signature):
            raise CognitoError("NotAuthorizedException", "Incorrect username or password.")
        if user.password_reset_required:
            raise CognitoError("PasswordResetRequiredException", "Password reset required for the user")
        if user.unconfirmed:
            raise CognitoError("UserNotConfirmedException", "User is not confirmed.")
        if user.new_password_required:
            return self._challenge("NEW_PASSWORD_REQUIRED", user, client_id, {
                "userAttributes": json.dumps({"email": user.email, "email_verified": "true"}),
                "requiredAttributes": "[]", "USER_ID_FOR_SRP": user.username})
        return self._after_password(user, client_id)

    def _after_password(self, user: User, client_id: str) -> dict:
        if user.challenge_after_password:
            name = user.challenge_after_password
            return self._challenge(name, user, client_id, _OTHER_CHALLENGE_PARAMETERS.get(name, {}))
        if user.has_mfa:
            return self._challenge("SOFTWARE_TOKEN_MFA", user, client_id, {})
        return {"AuthenticationResult": _authentication_result(self._tokens.issue(user, client_id)),
                "ChallengeParameters": {}}

    def _verify_mfa(self, client_id: str, session_id: str, responses: dict) -> dict:
        session, user = self._session("SOFTWARE_TOKEN_MFA", session_id, client_id, responses)
        (code,) = _required(responses, "SOFTWARE_TOKEN_MFA_CODE")
        accepted = (user.mfa_code and secrets.compare_digest(user.mfa_code, code)) or \
            (user.totp_secret and totp_matches(user.totp_secret, code))
        if not accepted:
            session.attempts += 1
            if session.attempts >= MAX_MFA_ATTEMPTS:
                del self._sessions[session_id]
            raise CognitoError("CodeMismatchException", "Invalid code received for user")
        del self._sessions[session_id]
        return {"AuthenticationResult": _authentication_result(self._tokens.issue(user, client_id)),
                "ChallengeParameters": {}}

    def _set_new_password(self, client_id: str, session_id: str, responses: dict) -> dict:
        _, user = self._session("NEW_PASSWORD_REQUIRED", session_id, client_id, responses)
        (new_password,) = _required(responses, "NEW_PASSWORD")
        if len(new_password) < MIN_PASSWORD_LENGTH:
            raise CognitoError("InvalidPasswordException",
                               "Password does not conform to policy: Password not long enough")
        del self._sessions[session_id]
        user.password = new_password
        user.new_password_required = False
        return self._after_password(user, client_id)

    # -- helpers -----------------------------------------------------------
    def _client(self, request: dict) -> str:
        client_id = request.get("ClientId")
        if not isinstance(client_id, str) or not client_id:
            raise _invalid("Missing required parameter ClientId")
        if not self._settings.accepts_client(client_id):
            raise CognitoError("ResourceNotFoundException", "User pool client %s does not exist." % client_id)
        return client_id

    def _user(self, login: str) -> User:
        user = self._state.find_user(login)
        if user is None:
            raise CognitoError("UserNotFoundException", "User does not exist.")
        if user.disabled:
            raise CognitoError("NotAuthorizedException", "User is disabled.")
        return user

    def _challenge(self, kind: str, user: User, client_id: str, parameters: dict) -> dict:
        session_id = secrets.token_urlsafe(120)
        self._sessions[session_id] = ChallengeSession(
            kind, user.username, client_id, time.time() + self._settings.mfa_session_lifetime_seconds)
        return {"ChallengeName": kind, "Session": session_id, "ChallengeParameters": parameters}

    def _session(self, kind: str, session_id: str, client_id: str, responses: dict) -> tuple[ChallengeSession, User]:
        (login,) = _required(responses, "USERNAME")
        session = self._sessions.get(session_id)
        if session is None or session.kind != kind or session.client_id != client_id \
                or time.time() >= session.expires_at:
            raise CognitoError("NotAuthorizedException", "Invalid session for the user, session is expired.")
        user = self._user(login)
        if user.username != session.username:
            raise CognitoError("NotAuthorizedException", "Invalid session for the user.")
        return session, user

    def _forget_stale(self) -> None:
        limit = time.time() - SRP_CHALLENGE_SECONDS
        for block in [b for b, c in self._srp.items() if c.issued_at < limit]:
            del self._srp[block]


# What Cognito sends with the challenges the stand-in can ask for but not answer.
_OTHER_CHALLENGE_PARAMETERS = {
    "SMS_MFA": {"CODE_DELIVERY_DELIVERY_MEDIUM": "SMS", "CODE_DELIVERY_DESTINATION": "+*******0100"},
    "MFA_SETUP": {"MFAS_CAN_SETUP": '["SOFTWARE_TOKEN_MFA"]'},
    "SELECT_MFA_TYPE": {"MFAS_CAN_CHOOSE": '["SMS_MFA","SOFTWARE_TOKEN_MFA"]'},
}


def _authentication_result(tokens: dict) -> dict:
    result = {"AccessToken": tokens["access_token"], "ExpiresIn": tokens["expires_in"],
              "IdToken": tokens["id_token"], "TokenType": "Bearer"}
    if "refresh_token" in tokens:
        result["RefreshToken"] = tokens["refresh_token"]
    return result


def _refresh_message(reason: str) -> str:
    return {"expired": "Refresh Token has expired",
            "revoked": "Refresh Token has been revoked"}.get(reason, "Invalid Refresh Token")
