"""Resolvers of the asset endpoint's queries: projects, resource groups, versions."""
from __future__ import annotations

from typing import Optional

from .api_views import group_view, page_view, project_view, select_groups, version_view
from .model import Project
from .presign import download_url
from .timefmt import parse_iso


def timestamp_matches(value: str, bounds: Optional[dict]) -> bool:
    """Whether a timestamp lies within {"gt", "gte", "lt", "lte"}; an empty bound is no bound."""
    checks = {"gt": lambda a, b: a > b, "gte": lambda a, b: a >= b,
              "lt": lambda a, b: a < b, "lte": lambda a, b: a <= b}
    for key, check in checks.items():
        bound = (bounds or {}).get(key)
        if bound and not check(_comparable(value), _comparable(bound)):
            return False
    return True


def _comparable(text: str):
    moment = parse_iso(text)
    return moment.timestamp() if moment is not None else text


def _versions_page(info, pairs) -> dict:
    context = info.context
    items = [version_view(version, project, download_url(context.services.presigner, context.storage_base, version))
             for project, version in pairs]
    return {"items": items, "itemCount": len(items)}


def _ordered_versions(project: Project):
    return sorted(project.versions, key=lambda version: version.version_number)


def read_all_projects(root, info, **args):
    context = info.context
    state = context.services.state
    project_filter = args.get("filter") or {}
    items = []
    for project in state.visible_projects(context.user):
        if not timestamp_matches(project.update_timestamp, project_filter.get("updateTimestamp")):
            continue
        if any(project_filter.get(key) not in (None, value) for key, value in
               (("vendorId", project.vendor_id), ("groupId", project.group_id))):
            continue
        view = project_view(project, state.lock_of(project.tenant_id, "PROJECT", project.project_id))
        items.extend([view] * (2 if project.project_id in context.services.settings.projects_listed_twice else 1))
    return {"items": items, "itemCount": len(items)}


def read_all_resource_groups(root, info, **args):
    tenant = info.context.services.state.tenant(info.context.user.tenant_id)
    groups = select_groups(tenant.resource_groups, args.get("filter"), args.get("isRoot"))
    return page_view([group_view(group, with_paths=True) for group in groups], args.get("pagination"))


def read_project_versions_for_project(root, info, projectId, **args):
    project = info.context.services.state.project_for(info.context.user, projectId)
    bounds = (args.get("filter") or {}).get("creationTimestamp")
    return _versions_page(info, [(project, version) for version in _ordered_versions(project)
                                 if timestamp_matches(version.creation_timestamp, bounds)])


def read_project_versions_created_after(root, info, creationTimestamp):
    state = info.context.services.state
    return _versions_page(info, [(project, version) for project in state.visible_projects(info.context.user)
                                 for version in _ordered_versions(project)
                                 if timestamp_matches(version.creation_timestamp, {"gt": creationTimestamp})])


QUERY_RESOLVERS = {
    "readAllProjects": read_all_projects,
    "readAllResourceGroups": read_all_resource_groups,
    "readProjectVersionsForProject": read_project_versions_for_project,
    "readProjectVersionsCreatedAfter": read_project_versions_created_after,
}
