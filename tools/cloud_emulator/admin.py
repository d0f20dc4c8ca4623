"""The admin interface for tests, under /__admin/ (loopback clients only).

Every route answers JSON; a request it cannot use answers 400 {"error": ...}.
The routes are listed in README.md, "Admin interface".
"""
from __future__ import annotations

import functools

from aiohttp import web

from .fixtures import add_project, read_fixture, user_from_definition, version_from_definition
from .locks import release_lock, take_lock
from .state import CloudError
from .storage_http import transfer_counts

PREFIX = "/__admin"


def _json_route(function):
    @functools.wraps(function)
    async def route(request: web.Request) -> web.Response:
        try:
            body = await request.json() if request.can_read_body else {}
            result = function(request.app["services"], request, body)
        except (ValueError, KeyError, TypeError, CloudError) as error:
            return web.json_response({"error": "%s: %s" % (type(error).__name__, error)}, status=400)
        return web.json_response(result)
    return route


@_json_route
def health(services, request, body):
    return {"ok": True}


@_json_route
def env(services, request, body):
    return request.app["env"]


def _lock_view(state, project):
    lock = state.lock_of(project.tenant_id, "PROJECT", project.project_id)
    return lock.to_api() if lock is not None else None


@_json_route
def state_summary(services, request, body):
    state = services.state
    return {
        "users": [{"username": u.username, "email": u.email, "tenant_id": u.tenant_id, "user_id": u.user_id}
                  for u in state.users.values()],
        "projects": [{"project_id": p.project_id, "name": p.name, "tenant_id": p.tenant_id,
                      "update_timestamp": p.update_timestamp,
                      "versions": [{"version_id": v.version_id, "version_number": v.version_number,
                                    "file_name": v.file_name, "size": v.content.size, "source": v.source,
                                    "commit_message": v.commit_message} for v in p.versions],
                      "lock": _lock_view(state, p)}
                     for p in state.projects.values()],
        "pending_uploads": len(state.uploads),
        "event_connections": len(services.hub.connections),
        "event_subscriptions": services.hub.subscription_count(),
    }


@_json_route
def load_fixture(services, request, body):
    services.load_fixture(body["fixture"] if "fixture" in body else read_fixture(body.get("name", "demo")))
    return {"ok": True}


@_json_route
def reset(services, request, body):
    services.reset()
    return {"ok": True}


@_json_route
def get_settings(services, request, body):
    return services.settings.to_dict()


@_json_route
def update_settings(services, request, body):
    services.settings.update(body)
    return services.settings.to_dict()


@_json_route
def add_faults(services, request, body):
    definitions = body if isinstance(body, list) else [body]
    return {"ids": [services.faults.add(definition).id for definition in definitions]}


@_json_route
def list_faults(services, request, body):
    return services.faults.list()


@_json_route
def clear_faults(services, request, body):
    services.faults.clear()
    return {"ok": True}


@_json_route
def list_requests(services, request, body):
    return services.request_log.query(request.query.get("face"), int(request.query.get("since", "0")))


@_json_route
def clear_requests(services, request, body):
    services.request_log.clear()
    return {"ok": True}


@_json_route
def publish_event(services, request, body):
    channel = body.get("channel") or "/default/%s/assets" % body["tenant_id"]
    return {"delivered": services.hub.publish(channel, body["event"])}


@_json_route
def disconnect_events(services, request, body):
    return {"connections": services.hub.disconnect_all(int(body.get("code", 1001)))}


@_json_route
def pause_keepalives(services, request, body):
    services.hub.keepalives_paused = bool(body["paused"])
    return {"paused": services.hub.keepalives_paused}


@_json_route
def revoke_tokens(services, request, body):
    if "username" in body:
        return {"revoked": services.tokens.revoke_user(services.state.find_user(body["username"]).username)}
    return {"revoked": int(services.tokens.revoke_token(body["token"]))}


@_json_route
def issue_tokens(services, request, body):
    user = services.state.find_user(body["username"])
    if user is None:
        raise KeyError("no user %s" % body["username"])
    client_ids = services.settings.app_client_ids
    return services.tokens.issue(user, body.get("client_id") or (client_ids[0] if client_ids else "stand-in-admin"))


@_json_route
def put_user(services, request, body):
    user = user_from_definition(body)
    services.state.users[user.username] = user
    return {"username": user.username, "user_id": user.user_id}


@_json_route
def put_project(services, request, body):
    project = add_project(services.state, body["tenant_id"], body["project"])
    return {"project_id": project.project_id}


@_json_route
def delete_project(services, request, body):
    del services.state.projects[request.match_info["project_id"]]
    return {"ok": True}


@_json_route
def add_version(services, request, body):
    project = services.state.projects[request.match_info["project_id"]]
    version = version_from_definition(project.project_id, len(project.versions), body)
    project.versions.append(version)
    project.update_timestamp = max(project.update_timestamp, version.creation_timestamp)
    return {"version_id": version.version_id}


@_json_route
def delete_version(services, request, body):
    project = services.state.projects[request.match_info["project_id"]]
    version_id = request.match_info["version_id"]
    remaining = [v for v in project.versions if v.version_id != version_id]
    if len(remaining) == len(project.versions):
        raise KeyError("no version %s" % version_id)
    project.versions = remaining
    return {"ok": True}


@_json_route
def version_digest(services, request, body):
    version = services.state.find_version(request.match_info["version_id"])
    if version is None:
        raise KeyError("no version %s" % request.match_info["version_id"])
    return {"sha256": version.content.sha256(), "size": version.content.size, "file_name": version.file_name}


async def version_content(request: web.Request) -> web.Response:
    """The stored bytes of a version, so tests can compare what a client uploaded."""
    version = request.app["services"].state.find_version(request.match_info["version_id"])
    if version is None:
        return web.json_response({"error": "no version %s" % request.match_info["version_id"]}, status=400)
    return web.Response(body=version.content.read_all(), content_type="application/octet-stream")


@_json_route
def set_lock(services, request, body):
    project = services.state.projects[body["project_id"]]
    lock, created = take_lock(services.state, project.tenant_id, "PROJECT", project.project_id,
                              body.get("service", "WEB_EDITOR"), body.get("message", ""),
                              body.get("user_id", "admin-user"), body.get("object_version"))
    return {"lock": lock.to_api(), "created": created}


@_json_route
def clear_lock(services, request, body):
    project = services.state.projects[request.match_info["project_id"]]
    lock = release_lock(services.state, project.tenant_id, "PROJECT", project.project_id,
                        request.query.get("user_id", "admin-user"))
    return {"lock": lock.to_api()}


@_json_route
def list_transfers(services, request, body):
    return transfer_counts(services)


@_json_route
def clear_transfers(services, request, body):
    transfer_counts(services).clear()
    return {"ok": True}


def add_admin_routes(app: web.Application) -> None:
    routes = [
        ("GET", "/health", health), ("GET", "/env", env), ("GET", "/state", state_summary),
        ("POST", "/fixture", load_fixture), ("POST", "/reset", reset),
        ("GET", "/settings", get_settings), ("POST", "/settings", update_settings),
        ("POST", "/faults", add_faults), ("GET", "/faults", list_faults), ("DELETE", "/faults", clear_faults),
        ("GET", "/requests", list_requests), ("DELETE", "/requests", clear_requests),
        ("GET", "/transfers", list_transfers), ("DELETE", "/transfers", clear_transfers),
        ("POST", "/events", publish_event), ("POST", "/events/disconnect", disconnect_events),
        ("POST", "/events/keepalives", pause_keepalives),
        ("POST", "/tokens/revoke", revoke_tokens), ("POST", "/tokens/issue", issue_tokens),
        ("POST", "/users", put_user), ("POST", "/projects", put_project),
        ("DELETE", "/projects/{project_id}", delete_project),
        ("POST", "/projects/{project_id}/versions", add_version),
        ("DELETE", "/projects/{project_id}/versions/{version_id}", delete_version),
        ("GET", "/versions/{version_id}/digest", version_digest),
        ("GET", "/versions/{version_id}/content", version_content),
        ("POST", "/locks", set_lock), ("DELETE", "/locks/{project_id}", clear_lock),
    ]
    for method, path, handler in routes:
        app.router.add_route(method, PREFIX + path, handler)
