"""The aiohttp application: every face's routes on one server."""
from __future__ import annotations

import datetime
import email.utils

from aiohttp import web

from . import graphql_asset_mutations, graphql_asset_queries, graphql_identity, graphql_public
from .admin import add_admin_routes
from .appsync_ws import handle_realtime
from .cognito_http import handle_cognito
from .graphql_http import make_handler
from .graphql_schema import ASSETS_SDL, IDENTITY_SDL, PUBLIC_SDL, build_schema
from .middleware import faces_middleware
from .oauth_token import handle_token
from .services import Services
from .storage_http import handle_storage


async def _jwks(request: web.Request) -> web.Response:
    services = request.app["services"]
    if request.match_info["pool_id"] != services.settings.user_pool_id:
        return web.json_response({"message": "User pool not found"}, status=404)
    return web.json_response(services.tokens.signer.jwks())


def build_app(services: Services, env: dict) -> web.Application:
    app = web.Application(middlewares=[faces_middleware], client_max_size=64 * 1024 * 1024)
    app["services"] = services
    app["env"] = env
    assets = build_schema(ASSETS_SDL, {"Query": graphql_asset_queries.QUERY_RESOLVERS,
                                       "Mutation": graphql_asset_mutations.MUTATION_RESOLVERS})
    app.router.add_post("/ident/v1/public/graphql",
                        make_handler(build_schema(PUBLIC_SDL, graphql_public.RESOLVERS), needs_token=False))
    app.router.add_post("/ident/v1/graphql",
                        make_handler(build_schema(IDENTITY_SDL, graphql_identity.RESOLVERS), needs_token=True))
    app.router.add_post("/assets/v1/graphql", make_handler(assets, needs_token=True))
    app.router.add_post("/", handle_cognito)
    app.router.add_post("/oauth2/token", handle_token)
    app.router.add_route("*", "/storage/{key:.*}", handle_storage)
    app.router.add_get("/event/realtime", handle_realtime)
    app.router.add_get("/{pool_id}/.well-known/jwks.json", _jwks)
    add_admin_routes(app)
    app.on_response_prepare.append(_shifted_date)
    return app


async def _shifted_date(request: web.Request, response: web.StreamResponse) -> None:
    """The Date header on the stand-in's clock (clock_offset_seconds)."""
    offset = request.app["services"].settings.clock_offset_seconds
    if offset:
        shifted = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=offset)
        response.headers["Date"] = email.utils.format_datetime(shifted, usegmt=True)
