"""What a face answers when a test injected a status for it."""
from __future__ import annotations

import json

from aiohttp import web

from .cognito_http import aws_error
from .faults import Fault, GRAPHQL_FACES, STORAGE_FACES
from .oauth_token import oauth_error
from .storage_errors import s3_error_for_status

_COGNITO_TYPES = {400: "InvalidParameterException", 403: "NotAuthorizedException",
                  429: "TooManyRequestsException"}


def fault_response(face: str, fault: Fault) -> web.Response:
    status = fault.status
    if fault.body is not None:
        if isinstance(fault.body, str):
            return web.Response(status=status, text=fault.body)
        return web.Response(status=status, text=json.dumps(fault.body), content_type="application/json")
    if face in GRAPHQL_FACES:
        if status in (401, 403):
            return web.json_response({"message": "Unauthorized" if status == 401 else "Forbidden"}, status=status)
        return web.json_response({"errors": [{"message": "Injected failure (status %d)" % status,
                                              "extensions": {"code": "INTERNAL_SERVER_ERROR"}}]}, status=status)
    if face == "cognito":
        return aws_error(_COGNITO_TYPES.get(status, "InternalErrorException"),
                         "Injected failure (status %d)" % status, status)
    if face == "token":
        return oauth_error("invalid_grant" if status == 400 else "server_error", "Injected failure", status)
    if face in STORAGE_FACES:
        return s3_error_for_status(status)
    return web.json_response({"errors": [{"errorType": "InjectedFailure",
                                          "message": "Injected failure (status %d)" % status}]}, status=status)


def nested_answer(levels: int) -> web.Response:
    """A GraphQL answer whose data is lists nested `levels` deep."""
    return web.Response(text='{"data": ' + "[" * levels + "]" * levels + "}", content_type="application/json")


def padded_answer(payload: dict, size: int) -> web.Response:
    """The answer with an "extensions" padding text that makes its body exactly `size` bytes (when it fits)."""
    padded = dict(payload, extensions={"padding": ""})
    room = size - len(json.dumps(padded).encode())
    padded["extensions"]["padding"] = "x" * max(room, 0)
    return web.Response(text=json.dumps(padded), content_type="application/json")
