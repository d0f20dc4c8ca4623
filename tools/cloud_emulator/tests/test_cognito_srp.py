"""The Cognito face driven by AWS's JavaScript client (amazon-cognito-identity-js).

The client computes its half of the SRP proof itself, so a sign-in that
succeeds proves the stand-in's server half, hashing and text forms included.
"""
import json
import os
import shutil
import subprocess


from tools.cloud_emulator.totp import totp_code

from .clients import jwt_claims

JS_DIR = os.path.join(os.path.dirname(__file__), "js")
CLIENT_ID = "3n4b5urk1ft4fl3mg5e62d9ado"


def run_js_client(emulator, cases):
    assert shutil.which("node"), "node is needed for the SRP check"
    assert os.path.isdir(os.path.join(JS_DIR, "node_modules", "amazon-cognito-identity-js")), \
        "run scripts/setup (npm install in tools/cloud_emulator/tests/js) first"
    request = {"endpoint": emulator.url + "/", "clientId": CLIENT_ID, "cases": cases,
               "poolId": emulator.env["CLOUD_EMULATOR_USER_POOL_ID"]}
    env = dict(os.environ, NODE_EXTRA_CA_CERTS=emulator.ca_file)
    completed = subprocess.run(["node", "srp_login.js", json.dumps(request)], cwd=JS_DIR, env=env,
                               capture_output=True, text=True, timeout=60)
    assert completed.returncode == 0, completed.stderr
    return json.loads(completed.stdout)


def test_aws_client_signs_in_through_the_challenges_and_is_refused_a_wrong_proof(emulator):
    results = run_js_client(emulator, [
        {"username": "demo@example.com", "password": "Demo-Passw0rd!"},
        {"username": "totp@example.com", "password": "Totp-Passw0rd!", "mfaCode": totp_code("JBSWY3DPEHPK3PXP")},
        {"username": "newpass@example.com", "password": "Temp-Passw0rd!", "newPassword": "Fresh-Passw0rd!"},
        {"username": "demo@example.com", "password": "Wrong-Passw0rd!"},
        # The proof hashes the pool name: a client set up for another pool fails with the right password.
        {"username": "demo@example.com", "password": "Demo-Passw0rd!", "poolId": "eu-west-1_OtherPool"},
    ])
    outcomes = [(r["outcome"], r["steps"], r.get("code"), r.get("message")) for r in results]
    assert outcomes == [
        ("success", [], None, None),
        ("success", ["SOFTWARE_TOKEN_MFA"], None, None),
        ("success", ["NEW_PASSWORD_REQUIRED"], None, None),
        ("failure", [], "NotAuthorizedException", "Incorrect username or password."),
        ("failure", [], "NotAuthorizedException", "Incorrect username or password."),
    ]
    claims = jwt_claims(results[0]["idToken"])
    assert claims["email"] == "demo@example.com" and claims["aud"] == CLIENT_ID
    assert claims["custom:tenantId"] == "tenant-acme" and claims["token_use"] == "id"
    # Signed in by e-mail alias: the proof was made with the pool's own user name.
    assert claims["cognito:username"] != "demo@example.com"
    assert claims["exp"] - claims["iat"] == 3600
