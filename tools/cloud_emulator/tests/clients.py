"""Plain HTTP clients of the faces, written against the wire format only."""
from __future__ import annotations

import json
import urllib.error
import urllib.parse
import urllib.request

ASSETS = "/assets/v1/graphql"
IDENTITY = "/ident/v1/graphql"
PUBLIC = "/ident/v1/public/graphql"


def http(emulator, method: str, url: str, body: bytes | None = None, headers: dict | None = None):
    """(status, headers, body bytes); an absolute URL is used as it is, a path goes to the stand-in."""
    if not url.startswith("http"):
        url = emulator.url + url
    request = urllib.request.Request(url, data=body, method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(request, context=emulator.ssl_context(), timeout=30) as response:
            return response.status, response.headers, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def graphql(emulator, endpoint: str, query: str, variables: dict | None = None, token: str = ""):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    body = json.dumps({"query": query, "variables": variables or {}}).encode("utf-8")
    status, _, raw = http(emulator, "POST", endpoint, body, headers)
    return status, json.loads(raw)


def cognito(emulator, operation: str, body: dict, target_prefix: str = "AWSCognitoIdentityProviderService."):
    headers = {"Content-Type": "application/x-amz-json-1.1", "X-Amz-Target": target_prefix + operation}
    status, _, raw = http(emulator, "POST", "/", json.dumps(body).encode("utf-8"), headers)
    return status, json.loads(raw)


def token_endpoint(emulator, fields: dict, content_type: str = "application/x-www-form-urlencoded"):
    body = urllib.parse.urlencode(fields).encode("ascii")
    status, _, raw = http(emulator, "POST", "/oauth2/token", body, {"Content-Type": content_type})
    return status, json.loads(raw)


def jwt_claims(token: str) -> dict:
    import base64
    payload = token.split(".")[1]
    return json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))


def open_stream(emulator, url: str, method: str = "GET", body=None, headers: dict | None = None,
                timeout: float = 30):
    """A raw HTTP exchange for reading bodies piecewise or sending chunked ones: (connection, response)."""
    import http.client
    parts = urllib.parse.urlsplit(url if url.startswith("http") else emulator.url + url)
    target = parts.path + ("?" + parts.query if parts.query else "")
    # Whatever host the URL names, the stand-in on 127.0.0.1 answers it (like a connect-to override).
    connection = http.client.HTTPSConnection("127.0.0.1", emulator.port, timeout=timeout,
                                             context=emulator.ssl_context())
    connection.request(method, target, body=body, headers=dict(headers or {}, Host=parts.netloc),
                       encode_chunked=body is not None and not isinstance(body, bytes))
    return connection, connection.getresponse()
