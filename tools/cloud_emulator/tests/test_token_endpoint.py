"""The OAuth2 token endpoint's refresh-token grant and its RFC 6749 errors."""
import time

from .clients import jwt_claims, token_endpoint


def test_refresh_grant_issues_fresh_tokens_with_the_same_identity(emulator):
    emulator.admin.settings(id_token_lifetime_seconds=120)
    tokens = emulator.admin.issue_tokens("demo@example.com", client_id="app-client")
    time.sleep(1.05)
    status, answer = token_endpoint(emulator, {"grant_type": "refresh_token", "client_id": "app-client",
                                               "refresh_token": tokens["refresh_token"]})
    assert status == 200
    assert set(answer) == {"id_token", "access_token", "expires_in", "token_type"}
    assert answer["expires_in"] == 120 and answer["token_type"] == "Bearer"
    old, new = jwt_claims(tokens["id_token"]), jwt_claims(answer["id_token"])
    assert new["iat"] > old["iat"] and new["exp"] - new["iat"] == 120
    identity = ("sub", "custom:tenantId", "aud")
    assert [new[key] for key in identity] == [old[key] for key in identity]


def test_refusals_use_oauth_error_codes(emulator):
    emulator.admin.settings(app_client_ids=["app-client"])
    live = emulator.admin.issue_tokens("demo@example.com", client_id="app-client")["refresh_token"]
    revoked = emulator.admin.issue_tokens("demo@example.com", client_id="app-client")["refresh_token"]
    emulator.admin.revoke(token=revoked)
    emulator.admin.settings(refresh_token_lifetime_seconds=0)
    expired = emulator.admin.issue_tokens("demo@example.com", client_id="app-client")["refresh_token"]
    form = {"grant_type": "refresh_token", "client_id": "app-client"}
    cases = [
        (dict(form, refresh_token="unknown"), 400, "invalid_grant"),
        (dict(form, refresh_token=revoked), 400, "invalid_grant"),
        (dict(form, refresh_token=expired), 400, "invalid_grant"),
        (dict(form, refresh_token=live, client_id="other-client"), 401, "invalid_client"),
        (dict(form, refresh_token=live, grant_type="password"), 400, "unsupported_grant_type"),
        (dict(form), 400, "invalid_request"),
        ({"refresh_token": live}, 400, "invalid_request"),
    ]
    for fields, status, error in cases:
        got_status, answer = token_endpoint(emulator, fields)
        assert (got_status, answer["error"]) == (status, error), fields
    assert token_endpoint(emulator, dict(form, refresh_token=live), content_type="application/json")[1]["error"] \
        == "invalid_request"
    assert token_endpoint(emulator, dict(form, refresh_token=live))[0] == 200
