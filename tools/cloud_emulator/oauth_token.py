"""The OAuth2 token endpoint: the refresh-token grant, with RFC 6749 errors."""
from __future__ import annotations

from aiohttp import web

from .tokens import TokenRejected

FORM_TYPE = "application/x-www-form-urlencoded"


def oauth_error(error: str, description: str = "", status: int = 400) -> web.Response:
    body = {"error": error}
    if description:
        body["error_description"] = description
    return web.json_response(body, status=status, headers={"Cache-Control": "no-store", "Pragma": "no-cache"})


async def handle_token(request: web.Request) -> web.Response:
    services = request.app["services"]
    if request.content_type != FORM_TYPE:
        return oauth_error("invalid_request", "Content-Type must be %s" % FORM_TYPE)
    form = await request.post()
    grant_type = form.get("grant_type", "")
    client_id = form.get("client_id", "")
    if not grant_type or not client_id:
        return oauth_error("invalid_request", "grant_type and client_id are required")
    if not services.settings.accepts_client(client_id):
        return oauth_error("invalid_client", "Client %s does not exist" % client_id, status=401)
    if grant_type != "refresh_token":
        return oauth_error("unsupported_grant_type")
    refresh_token = form.get("refresh_token", "")
    if not refresh_token:
        return oauth_error("invalid_request", "refresh_token is required")
    try:
        tokens = services.tokens.refresh(refresh_token, client_id)
    except TokenRejected as rejected:
        return oauth_error("invalid_grant", "Refresh token is %s" % rejected.reason)
    return web.json_response(tokens, headers={"Cache-Control": "no-store", "Pragma": "no-cache"})
