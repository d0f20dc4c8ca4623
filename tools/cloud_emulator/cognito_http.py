"""The Cognito identity provider's AWS JSON 1.1 protocol: POST / with X-Amz-Target."""
from __future__ import annotations

import json
import uuid

from aiohttp import web

from .cognito_flows import CognitoError

TARGET_PREFIX = "AWSCognitoIdentityProviderService."
CONTENT_TYPE = "application/x-amz-json-1.1"
ACCEPTED_TYPES = ("application/x-amz-json-1.1", "application/x-amz-json-1.0", "application/json")


def target_operation(request: web.Request) -> str:
    target = request.headers.get("X-Amz-Target", "")
    return target[len(TARGET_PREFIX):] if target.startswith(TARGET_PREFIX) else ""


def _answer(body: dict, status: int = 200, headers: dict | None = None) -> web.Response:
    return web.Response(status=status, text=json.dumps(body), content_type=CONTENT_TYPE,
                        headers=dict(headers or {}, **{"x-amzn-RequestId": str(uuid.uuid4())}))


def aws_error(error_type: str, message: str, status: int = 400) -> web.Response:
    return _answer({"__type": error_type, "message": message}, status, {"x-amzn-ErrorType": error_type + ":"})


async def handle_cognito(request: web.Request) -> web.Response:
    flows = request.app["services"].flows
    operations = {"InitiateAuth": flows.initiate_auth,
                  "RespondToAuthChallenge": flows.respond_to_auth_challenge}
    operation = operations.get(target_operation(request))
    if operation is None:
        return aws_error("UnknownOperationException", "Unknown operation %s"
                         % request.headers.get("X-Amz-Target", ""))
    if request.content_type not in ACCEPTED_TYPES:
        return aws_error("SerializationException", "Unsupported content type %s" % request.content_type)
    try:
        body = json.loads(await request.text())
    except ValueError:
        body = None
    if not isinstance(body, dict):
        return aws_error("SerializationException", "Request body is not a JSON object")
    try:
        result = operation(body)
    except CognitoError as error:
        return aws_error(error.error_type, error.message)
    return _answer(result)
