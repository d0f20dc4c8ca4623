"""Sign-in flows as the product runs them: the password round, then the MFA code in a call of its own."""
from tools.cloud_emulator.totp import totp_code

from .clients import cognito, jwt_claims
from .srp_client import password_round


def pool(emulator) -> str:
    return emulator.env["CLOUD_EMULATOR_USER_POOL_ID"]


def mfa_answer(emulator, login, session, code, client_id="test-client"):
    return cognito(emulator, "RespondToAuthChallenge", {
        "ClientId": client_id, "ChallengeName": "SOFTWARE_TOKEN_MFA", "Session": session,
        "ChallengeResponses": {"USERNAME": login, "SOFTWARE_TOKEN_MFA_CODE": code}})


def test_mfa_session_is_answered_in_a_later_call_and_used_once(emulator):
    status, challenge = password_round(emulator, "mfa@example.com", "Mfa-Passw0rd!", pool(emulator))
    assert status == 200 and challenge["ChallengeName"] == "SOFTWARE_TOKEN_MFA" and challenge["Session"]
    assert mfa_answer(emulator, "mfa@example.com", challenge["Session"], "999999")[1]["__type"] == \
        "CodeMismatchException"
    status, answer = mfa_answer(emulator, "mfa@example.com", challenge["Session"], "123456")
    result = answer["AuthenticationResult"]
    assert status == 200 and set(result) == {"AccessToken", "ExpiresIn", "IdToken", "RefreshToken", "TokenType"}
    assert jwt_claims(result["IdToken"])["custom:userId"] == "user-mfa"
    assert mfa_answer(emulator, "mfa@example.com", challenge["Session"], "123456")[1]["__type"] == \
        "NotAuthorizedException"


def test_mfa_session_refusals(emulator):
    _, first = password_round(emulator, "mfa@example.com", "Mfa-Passw0rd!", pool(emulator))
    session = first["Session"]
    assert mfa_answer(emulator, "demo@example.com", session, "123456")[1]["message"] == \
        "Invalid session for the user."
    assert mfa_answer(emulator, "mfa@example.com", session, "123456", client_id="other")[1]["__type"] == \
        "NotAuthorizedException"
    for _ in range(3):  # three wrong codes use the session up
        mfa_answer(emulator, "mfa@example.com", session, "000000")
    assert mfa_answer(emulator, "mfa@example.com", session, "123456")[1]["__type"] == "NotAuthorizedException"
    emulator.admin.settings(mfa_session_lifetime_seconds=0)
    _, expired = password_round(emulator, "mfa@example.com", "Mfa-Passw0rd!", pool(emulator))
    assert mfa_answer(emulator, "mfa@example.com", expired["Session"], "123456")[1]["__type"] == \
        "NotAuthorizedException"


def test_authenticator_app_codes(emulator):
    _, challenge = password_round(emulator, "totp@example.com", "Totp-Passw0rd!", pool(emulator))
    wrong = format((int(totp_code("JBSWY3DPEHPK3PXP")) + 1) % 1000000, "06d")
    assert mfa_answer(emulator, "totp@example.com", challenge["Session"], wrong)[1]["__type"] == \
        "CodeMismatchException"
    status, _ = mfa_answer(emulator, "totp@example.com", challenge["Session"], totp_code("JBSWY3DPEHPK3PXP"))
    assert status == 200


def test_account_flags_after_a_correct_password(emulator):
    emulator.admin.call("POST", "/users", {"email": "reset@example.com", "password": "Reset-Passw0rd!",
                                           "tenant_id": "tenant-acme", "password_reset_required": True})
    emulator.admin.call("POST", "/users", {"email": "new@example.com", "password": "New-Passw0rd!",
                                           "tenant_id": "tenant-acme", "unconfirmed": True})
    assert password_round(emulator, "reset@example.com", "Reset-Passw0rd!", pool(emulator))[1]["__type"] == \
        "PasswordResetRequiredException"
    assert password_round(emulator, "new@example.com", "New-Passw0rd!", pool(emulator))[1]["__type"] == \
        "UserNotConfirmedException"
    status, challenge = password_round(emulator, "newpass@example.com", "Temp-Passw0rd!", pool(emulator))
    assert challenge["ChallengeName"] == "NEW_PASSWORD_REQUIRED"
    short = cognito(emulator, "RespondToAuthChallenge", {
        "ClientId": "test-client", "ChallengeName": "NEW_PASSWORD_REQUIRED", "Session": challenge["Session"],
        "ChallengeResponses": {"USERNAME": "newpass@example.com", "NEW_PASSWORD": "short"}})
    assert short[1]["__type"] == "InvalidPasswordException"


def test_a_challenge_after_the_password_that_the_user_is_set_up_for(emulator):
    emulator.admin.call("POST", "/users", {"email": "sms@example.com", "password": "Sms-Passw0rd!",
                                           "tenant_id": "tenant-acme", "challenge_after_password": "SMS_MFA"})
    assert password_round(emulator, "sms@example.com", "Wrong-Passw0rd!", pool(emulator))[1]["__type"] == \
        "NotAuthorizedException"
    status, challenge = password_round(emulator, "sms@example.com", "Sms-Passw0rd!", pool(emulator))
    assert status == 200 and challenge["ChallengeName"] == "SMS_MFA" and challenge["Session"]
    assert "AuthenticationResult" not in challenge
    assert challenge["ChallengeParameters"]["CODE_DELIVERY_DELIVERY_MEDIUM"] == "SMS"
