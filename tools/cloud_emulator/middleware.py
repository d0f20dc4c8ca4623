"""Per-request plumbing in front of every face: which face, the request log, injected faults."""
from __future__ import annotations

import asyncio
import json
from urllib.parse import parse_qsl

from aiohttp import web

from .cognito_http import target_operation
from .fault_responses import fault_response, nested_answer
from .graphql_http import operation_name

ADMIN_PREFIX = "/__admin"
_GRAPHQL_PATHS = {"/ident/v1/public/graphql": "public_graphql", "/ident/v1/graphql": "ident_graphql",
                  "/assets/v1/graphql": "assets_graphql"}
_UNREAD_FACES = ("storage_get", "storage_put", "events")


def face_of(request: web.Request) -> str:
    path = request.path
    if path in _GRAPHQL_PATHS:
        return _GRAPHQL_PATHS[path]
    if path == "/" and "X-Amz-Target" in request.headers:
        return "cognito"
    if path == "/oauth2/token":
        return "token"
    if path.startswith("/storage/"):
        return "storage_put" if request.method == "PUT" else "storage_get"
    if path == "/event/realtime":
        return "events"
    return "other"


def _logged_body(face: str, raw: bytes):
    text = raw.decode("utf-8", "replace")
    if face == "token":
        return dict(parse_qsl(text, keep_blank_values=True))
    try:
        return json.loads(text) if text else None
    except ValueError:
        return text


def _operation(face: str, request: web.Request, body) -> str:
    if face.endswith("_graphql") and isinstance(body, dict):
        return operation_name(body.get("query", ""))
    if face == "cognito":
        return target_operation(request)
    return ""


def is_loopback(request: web.Request) -> bool:
    remote = request.remote or ""
    return remote.startswith("127.") or remote in ("::1", "::ffff:127.0.0.1")


async def _answer_after_serving(request, handler, entry, face, fault):
    entry["fault"] = fault.id
    response = await handler(request)
    if fault.delay_seconds:
        await asyncio.sleep(fault.delay_seconds)
    entry["status"] = fault.status or response.status
    return fault_response(face, fault) if fault.status else response


@web.middleware
async def faces_middleware(request: web.Request, handler):
    if request.path.startswith(ADMIN_PREFIX):
        if not is_loopback(request):
            return web.json_response({"error": "the admin interface answers loopback clients only"}, status=403)
        return await handler(request)
    services = request.app["services"]
    face = face_of(request)
    body = None if face in _UNREAD_FACES else _logged_body(face, await request.read())
    operation = _operation(face, request, body)
    entry = services.request_log.record({
        "face": face, "method": request.method, "path": request.path, "host": request.host,
        "query": dict(request.query), "headers": dict(request.headers), "body": body,
        "operation": operation})
    fault = services.faults.take(face, operation)
    if fault is not None and fault.after_serving:
        return await _answer_after_serving(request, handler, entry, face, fault)
    if fault is not None:
        entry["fault"] = fault.id
        if fault.delay_seconds:
            await asyncio.sleep(fault.delay_seconds)
        if fault.status:
            entry["status"] = fault.status
            return fault_response(face, fault)
        if fault.answer_nesting:
            entry["status"] = 200
            return nested_answer(fault.answer_nesting)
        request["fault"] = fault
    try:
        response = await handler(request)
    except web.HTTPException as refusal:  # no route, wrong method
        entry["status"] = refusal.status
        raise
    entry["status"] = response.status
    return response
