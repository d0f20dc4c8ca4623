"""GraphQL over HTTP: bearer check, document validation, execution, envelopes.

Malformed requests and documents are refused with status 400 and an
"errors" list (no "data"), as a GraphQL server does before executing;
resolver failures come back with status 200, "data" with the failed field
null, and one error per failure carrying "message", "path" and "extensions".
"""
from __future__ import annotations

import json
import logging
import re
import traceback

from aiohttp import web
from graphql import parse, validate
from graphql.error import GraphQLError, GraphQLSyntaxError, format_error
from graphql.execution import execute

from .fault_responses import padded_answer
from .graphql_context import ResolverContext
from .state import CloudError
from .tokens import TokenRejected

# The library logs every resolver exception; refusals are expected answers here.
logging.getLogger("graphql.execution.executor").setLevel(logging.CRITICAL)
logging.getLogger("graphql.execution.utils").setLevel(logging.CRITICAL)

_OPERATION_NAME = re.compile(r"\b(?:query|mutation)\s+(\w+)")
_REJECTIONS = {"missing": (401, "Unauthorized"), "invalid": (401, "Unauthorized"),
               "expired": (401, "The incoming token has expired"),
               "revoked": (403, "User is not authorized to access this resource")}


def operation_name(document: str) -> str:
    match = _OPERATION_NAME.search(document or "")
    return match.group(1) if match else "anonymous"


def _refusal(status: int, message: str, code: str) -> web.Response:
    return web.json_response({"errors": [{"message": message, "extensions": {"code": code}}]}, status=status)


def bearer_token(request: web.Request) -> str:
    scheme, _, token = request.headers.get("Authorization", "").partition(" ")
    return token.strip() if scheme.lower() == "bearer" else ""


def _format(error: Exception) -> dict:
    formatted = format_error(error)
    original = getattr(error, "original_error", None)
    if isinstance(original, CloudError):
        formatted["extensions"] = {"code": original.code}
    elif original is not None:
        traceback.print_exception(type(original), original, original.__traceback__)
        formatted["extensions"] = {"code": "INTERNAL_SERVER_ERROR"}
    else:
        formatted["extensions"] = {"code": "BAD_USER_INPUT"}
    formatted.setdefault("path", None)
    return formatted


def make_handler(schema, needs_token: bool):
    async def handle(request: web.Request) -> web.Response:
        services = request.app["services"]
        user = None
        if needs_token:
            try:
                _, user = services.tokens.check_id_token(bearer_token(request))
            except TokenRejected as rejected:
                status, message = _REJECTIONS[rejected.reason]
                return web.json_response({"message": message}, status=status,
                                         headers={"WWW-Authenticate": 'Bearer error="invalid_token"'})
        try:
            body = json.loads(await request.text())
        except ValueError:
            body = None
        if not isinstance(body, dict) or not isinstance(body.get("query"), str):
            return _refusal(400, "POST body must be a JSON object with a \"query\" text", "BAD_REQUEST")
        variables = body.get("variables")
        if variables is not None and not isinstance(variables, dict):
            return _refusal(400, "\"variables\" must be an object", "BAD_REQUEST")
        try:
            document = parse(body["query"])
        except GraphQLSyntaxError as error:
            return _refusal(400, str(error), "GRAPHQL_PARSE_FAILED")
        problems = validate(schema, document)
        if problems:
            return web.json_response({"errors": [dict(format_error(p), extensions={"code": "GRAPHQL_VALIDATION_FAILED"})
                                                 for p in problems]}, status=400)
        scheme = "https" if request.secure else "http"
        context = ResolverContext(services, user, services.hosts.storage_base(scheme, request.host))
        try:
            result = execute(schema, document, context_value=context, variable_values=variables or {},
                             operation_name=body.get("operationName"))
        except GraphQLError as error:
            return _refusal(400, str(error), "BAD_USER_INPUT")
        payload = {"data": result.data}
        if result.errors:
            payload["errors"] = [_format(error) for error in result.errors]
        fault = request.get("fault")
        if fault is not None and fault.pad_answer_to_bytes:
            return padded_answer(payload, fault.pad_answer_to_bytes)
        return web.json_response(payload)

    return handle
