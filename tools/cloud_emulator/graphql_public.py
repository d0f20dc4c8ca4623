"""Resolvers of the public identity endpoint: the password login mutation."""
from __future__ import annotations

import secrets

from .state import CloudError

DEFAULT_LOGIN_CLIENT_ID = "stand-in-graphql-login"


def login_user(root, info, input):
    """Signs a user in with user name and password; MFA and new-password users get a challenge."""
    services = info.context.services
    user = services.state.find_user(input["username"])
    if user is None or not secrets.compare_digest(user.password, input["password"]):
        raise CloudError("Incorrect username or password.", "UNAUTHENTICATED")
    if user.disabled:
        raise CloudError("User is disabled.", "UNAUTHENTICATED")
    if user.new_password_required:
        return {"idToken": None, "challengeName": "NEW_PASSWORD_REQUIRED", "session": None}
    if user.has_mfa:
        return {"idToken": None, "challengeName": "SOFTWARE_TOKEN_MFA", "session": None}
    client_ids = services.settings.app_client_ids
    tokens = services.tokens.issue(user, client_ids[0] if client_ids else DEFAULT_LOGIN_CLIENT_ID)
    return {"idToken": tokens["id_token"], "accessToken": tokens["access_token"],
            "refreshToken": tokens["refresh_token"], "expiresIn": tokens["expires_in"],
            "challengeName": None, "session": None}


RESOLVERS = {"Mutation": {"loginUser": login_user}, "Query": {"serviceStatus": lambda root, info: "ok"}}
