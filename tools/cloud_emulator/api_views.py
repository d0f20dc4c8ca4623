"""The cloud's records as the GraphQL API answers them (camel-case keys)."""
from __future__ import annotations

import math
from typing import Optional

from .model import Group, Lock, Project, Tenant, Version
from .state import CloudError


def project_view(project: Project, lock: Optional[Lock]) -> dict:
    return {
        "projectId": project.project_id, "projectType": project.project_type,
        "groupId": project.group_id or None, "name": project.name,
        "description": project.description, "vendorId": project.vendor_id,
        "ideConfigId": project.ide_config_id, "creationTimestamp": project.creation_timestamp,
        "updateTimestamp": project.update_timestamp,
        "lock": lock.to_api() if lock is not None else None,
    }


def version_view(version: Version, project: Project, download_url: str) -> dict:
    return {
        "versionId": version.version_id, "projectId": project.project_id,
        "versionNumber": version.version_number, "commitMessage": version.commit_message,
        "commitId": version.commit_id or None, "source": version.source,
        "projectFile": {"fileName": version.file_name, "fileExtension": version.file_extension,
                        "fileSize": version.content.size},
        "downloadUrl": download_url, "creationTimestamp": version.creation_timestamp,
        "vendorId": project.vendor_id, "ideConfigId": project.ide_config_id,
    }


def tenant_view(tenant: Tenant) -> dict:
    return {"tenantId": tenant.tenant_id, "name": tenant.name, "vendors": [
        {"vendorId": vendor.vendor_id, "name": vendor.name,
         "ides": [{"ideConfigId": ide.ide_config_id, "name": ide.name} for ide in vendor.ides]}
        for vendor in tenant.vendors]}


def group_view(group: Group, with_paths: bool) -> dict:
    view = {"groupId": group.group_id, "name": group.name, "groupType": group.group_type,
            "parentGroupId": group.parent_group_id or None, "isSystemGroup": group.is_system_group,
            "subGroups": page_view([group_view(child, with_paths) for child in group.sub_groups], None)}
    if with_paths:
        view["fullPath"] = group.full_path
        view["fullPaths"] = list(group.full_paths)
    return view


def page_view(items: list, pagination: Optional[dict]) -> dict:
    """One page of items with the page count and the total, pages numbered from 1."""
    total = len(items)
    page = (pagination or {}).get("page") or 1
    size = (pagination or {}).get("pageSize") or max(total, 1)
    if page < 1 or size < 1:
        raise CloudError("page and pageSize must be positive", "BAD_USER_INPUT")
    start = (page - 1) * size
    return {"pages": math.ceil(total / size), "itemCount": total, "items": items[start:start + size]}


def flatten_groups(groups: list[Group]) -> list[Group]:
    flat = []
    for group in groups:
        flat.append(group)
        flat.extend(flatten_groups(group.sub_groups))
    return flat


def select_groups(groups: list[Group], group_filter: Optional[dict], is_root: Optional[bool]) -> list[Group]:
    """Roots only (isRoot true), non-roots (false) or every group (absent), then the filter's exact matches."""
    if is_root:
        chosen = list(groups)
    else:
        chosen = flatten_groups(groups)
        if is_root is False:
            chosen = [group for group in chosen if group.parent_group_id]
    for key, attribute in (("groupId", "group_id"), ("name", "name"), ("groupType", "group_type"),
                           ("parentGroupId", "parent_group_id"), ("fullPath", "full_path")):
        wanted = (group_filter or {}).get(key)
        if wanted is not None:
            chosen = [group for group in chosen if getattr(group, attribute) == wanted]
    return chosen
