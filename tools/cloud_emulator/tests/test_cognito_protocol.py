"""The Cognito face's AWS JSON 1.1 protocol and its errors, with a plain HTTP client."""
import datetime

import pytest

from tools.cloud_emulator.cognito_srp import N

from .clients import cognito, http, jwt_claims

SOME_A = format(pow(2, 2 ** 200 + 12345, N), "x")


def srp_start(login, client_id="any-client", a_hex=SOME_A):
    return {"AuthFlow": "USER_SRP_AUTH", "ClientId": client_id,
            "AuthParameters": {"USERNAME": login, "SRP_A": a_hex}}


@pytest.mark.parametrize("operation, body, error_type, message", [
    ("InitiateAuth", srp_start("nobody@example.com"), "UserNotFoundException", "User does not exist."),
    ("InitiateAuth", srp_start("disabled@example.com"), "NotAuthorizedException", "User is disabled."),
    ("InitiateAuth", srp_start("demo@example.com", a_hex=format(N, "x")), "InvalidParameterException", None),
    ("InitiateAuth", {"AuthFlow": "USER_SRP_AUTH", "ClientId": "c", "AuthParameters": {"USERNAME": "x"}},
     "InvalidParameterException", "Missing required parameter SRP_A"),
    ("InitiateAuth", {"AuthFlow": "USER_PASSWORD_AUTH", "ClientId": "c", "AuthParameters": {}},
     "InvalidParameterException", "USER_PASSWORD_AUTH flow not enabled for this client"),
    ("InitiateAuth", {"AuthFlow": "USER_SRP_AUTH", "AuthParameters": {}},
     "InvalidParameterException", "Missing required parameter ClientId"),
    ("RespondToAuthChallenge", {"ClientId": "c", "ChallengeName": "PASSWORD_VERIFIER", "ChallengeResponses": {
        "USERNAME": "u", "PASSWORD_CLAIM_SECRET_BLOCK": "AAAA", "TIMESTAMP": "yesterday",
        "PASSWORD_CLAIM_SIGNATURE": "AAAA"}}, "InvalidParameterException", None),
    ("RespondToAuthChallenge", {"ClientId": "c", "ChallengeName": "PASSWORD_VERIFIER", "ChallengeResponses": {
        "USERNAME": "u", "PASSWORD_CLAIM_SECRET_BLOCK": "AAAA", "TIMESTAMP": "Mon Jan 1 00:00:00 UTC 2024",
        "PASSWORD_CLAIM_SIGNATURE": "AAAA"}}, "NotAuthorizedException",
     "Invalid session for the user, session is expired."),
    ("RespondToAuthChallenge", {"ClientId": "c", "ChallengeName": "SOFTWARE_TOKEN_MFA", "Session": "forged",
                                "ChallengeResponses": {"USERNAME": "demo@example.com",
                                                       "SOFTWARE_TOKEN_MFA_CODE": "123456"}},
     "NotAuthorizedException", "Invalid session for the user, session is expired."),
    ("SignUp", {}, "UnknownOperationException", None),
])
def test_refusals_carry_the_aws_error_type(emulator, operation, body, error_type, message):
    status, answer = cognito(emulator, operation, body)
    assert status == 400
    assert answer["__type"] == error_type
    if message is not None:
        assert answer["message"] == message


def test_protocol_level_refusals(emulator):
    status, _, raw = http(emulator, "POST", "/", b"{}", {"Content-Type": "application/x-amz-json-1.1",
                                                          "X-Amz-Target": "Other.InitiateAuth"})
    assert status == 400 and b"UnknownOperationException" in raw
    status, headers, raw = http(emulator, "POST", "/", b"{not json", {
        "Content-Type": "application/x-amz-json-1.1",
        "X-Amz-Target": "AWSCognitoIdentityProviderService.InitiateAuth"})
    assert status == 400 and b"SerializationException" in raw
    assert headers["x-amzn-ErrorType"] == "SerializationException:"
    emulator.admin.settings(app_client_ids=["known-client"])
    assert cognito(emulator, "InitiateAuth", srp_start("demo@example.com"))[1]["__type"] == \
        "ResourceNotFoundException"


def test_password_verifier_challenge_and_single_use_secret_block(emulator):
    status, answer = cognito(emulator, "InitiateAuth", srp_start("demo@example.com"))
    assert status == 200 and answer["ChallengeName"] == "PASSWORD_VERIFIER"
    parameters = answer["ChallengeParameters"]
    assert set(parameters) == {"SALT", "SECRET_BLOCK", "SRP_B", "USERNAME", "USER_ID_FOR_SRP"}
    assert parameters["USER_ID_FOR_SRP"] != "demo@example.com"  # the pool's own user name
    now = datetime.datetime.now(datetime.timezone.utc)
    stamp = now.strftime("%a %b ") + str(now.day) + now.strftime(" %H:%M:%S UTC %Y")
    respond = {"ClientId": "any-client", "ChallengeName": "PASSWORD_VERIFIER", "ChallengeResponses": {
        "USERNAME": parameters["USER_ID_FOR_SRP"], "PASSWORD_CLAIM_SECRET_BLOCK": parameters["SECRET_BLOCK"],
        "TIMESTAMP": stamp, "PASSWORD_CLAIM_SIGNATURE": "AAAA"}}
    assert cognito(emulator, "RespondToAuthChallenge", respond)[1]["message"] == "Incorrect username or password."
    assert cognito(emulator, "RespondToAuthChallenge", respond)[1]["message"] == \
        "Invalid session for the user, session is expired."


def test_refresh_token_flow_of_initiate_auth(emulator):
    tokens = emulator.admin.issue_tokens("demo@example.com", client_id="app-client")
    status, answer = cognito(emulator, "InitiateAuth", {"AuthFlow": "REFRESH_TOKEN_AUTH", "ClientId": "app-client",
                                                        "AuthParameters": {"REFRESH_TOKEN": tokens["refresh_token"]}})
    result = answer["AuthenticationResult"]
    assert status == 200 and "RefreshToken" not in result
    assert jwt_claims(result["IdToken"])["cognito:username"] == jwt_claims(tokens["id_token"])["cognito:username"]
    emulator.admin.revoke(token=tokens["refresh_token"])
    _, refused = cognito(emulator, "InitiateAuth", {"AuthFlow": "REFRESH_TOKEN_AUTH", "ClientId": "app-client",
                                                    "AuthParameters": {"REFRESH_TOKEN": tokens["refresh_token"]}})
    assert (refused["__type"], refused["message"]) == ("NotAuthorizedException", "Refresh Token has been revoked")
