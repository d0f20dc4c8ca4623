"""Loads a JSON fixture into the cloud state (format: README.md, "Fixture format")."""
from __future__ import annotations

import json
import os
import uuid

from .fixture_files import content_from_definition
from .locks import take_lock
from .model import Group, Ide, Project, Tenant, User, Vendor, Version
from .settings import EmulatorSettings
from .state import CloudState
from .timefmt import zip_date_time

FIXTURE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
_USER_NAMESPACE = uuid.UUID("6f1c2a9e-3b57-4a0c-9d1e-5c8f7b2a4e10")


def read_fixture(name_or_path: str) -> dict:
    """A fixture by name ("demo", "empty": files under fixtures/) or by path."""
    path = name_or_path
    if os.path.sep not in name_or_path and not name_or_path.endswith(".json"):
        path = os.path.join(FIXTURE_DIR, name_or_path + ".json")
    with open(path, encoding="utf-8") as handle:
        return json.load(handle)


def apply_fixture(state: CloudState, settings: EmulatorSettings, data: dict) -> None:
    """Replaces the state's contents with the fixture's."""
    state.tenants.clear()
    state.users.clear()
    state.projects.clear()
    state.locks.clear()
    state.uploads.clear()
    cognito = data.get("cognito", {})
    if "user_pool_id" in cognito:
        settings.user_pool_id = cognito["user_pool_id"]
    if "app_client_ids" in cognito:
        settings.app_client_ids = list(cognito["app_client_ids"])
    settings.update(data.get("settings", {}))
    for tenant_definition in data.get("tenants", []):
        add_tenant(state, tenant_definition)
    for user_definition in data.get("users", []):
        user = user_from_definition(user_definition)
        state.users[user.username] = user
    for lock_definition in data.get("locks", []):
        project = state.projects[lock_definition["project_id"]]
        take_lock(state, project.tenant_id, "PROJECT", project.project_id,
                  lock_definition.get("service", "SYNC_CLIENT"), lock_definition.get("message", ""),
                  lock_definition.get("user_id", "fixture-user"))


def add_tenant(state: CloudState, definition: dict) -> Tenant:
    tenant_id = definition["tenant_id"]
    tenant = Tenant(
        tenant_id=tenant_id, name=definition.get("name", tenant_id),
        vendors=[_vendor(vendor) for vendor in definition.get("vendors", [])],
        user_groups=[group_from_definition(group, "", "", with_paths=False)
                     for group in definition.get("user_groups", [])],
        resource_groups=[group_from_definition(group, "", "", with_paths=True)
                         for group in definition.get("resource_groups", [])])
    state.tenants[tenant_id] = tenant
    for project_definition in definition.get("projects", []):
        add_project(state, tenant_id, project_definition)
    return tenant


def _vendor(definition: dict) -> Vendor:
    return Vendor(vendor_id=definition["vendor_id"], name=definition.get("name", definition["vendor_id"]),
                  ides=[Ide(ide_config_id=ide["ide_config_id"], name=ide.get("name", ide["ide_config_id"]))
                        for ide in definition.get("ides", [])])


def group_from_definition(definition: dict, parent_id: str, parent_path: str, with_paths: bool) -> Group:
    full_path = "%s/%s" % (parent_path, definition["name"]) if with_paths else ""
    return Group(
        group_id=definition["group_id"], name=definition["name"], group_type=definition.get("group_type", ""),
        parent_group_id=parent_id, is_system_group=bool(definition.get("is_system_group", False)),
        full_path=full_path, full_paths=[full_path] if with_paths else [],
        sub_groups=[group_from_definition(child, definition["group_id"], full_path, with_paths)
                    for child in definition.get("sub_groups", [])])


def add_project(state: CloudState, tenant_id: str, definition: dict) -> Project:
    """Adds a project, or replaces the one with the same id."""
    get = definition.get
    project_id = definition["project_id"]
    versions = [version_from_definition(project_id, index, version)
                for index, version in enumerate(get("versions", []))]
    times = [version.creation_timestamp for version in versions] or ["2024-01-01T00:00:00.000Z"]
    project = Project(
        project_id=project_id, tenant_id=tenant_id, name=definition["name"],
        vendor_id=get("vendor_id", ""), ide_config_id=get("ide_config_id", ""),
        update_timestamp=get("update_timestamp", max(times)), creation_timestamp=get("creation_timestamp", min(times)),
        group_id=get("group_id", ""), project_type=get("project_type", "PROJECT"),
        description=get("description", ""), allowed_users=get("allowed_users"), versions=versions)
    state.projects[project_id] = project
    return project


def version_from_definition(project_id: str, index: int, definition: dict) -> Version:
    get = definition.get
    number = int(get("version_number", index + 1))
    created = get("creation_timestamp", "2024-01-%02dT09:00:00.000Z" % min(number, 28))
    version_id = get("version_id", "%s-v%d" % (project_id, number))
    file_definition = get("file", {"name": "%s.zip" % project_id, "zip": {"README.txt": "version %d" % number}})
    return Version(
        version_id=version_id, project_id=project_id, version_number=number, file_name=file_definition["name"],
        content=content_from_definition(file_definition, zip_date_time(created), version_id),
        creation_timestamp=created, commit_message=get("commit_message", ""),
        commit_id=get("commit_id", ""), source=get("source", "UPLOAD"))


def user_from_definition(definition: dict) -> User:
    get = definition.get
    email = get("email", "")
    username = get("username") or str(uuid.uuid5(_USER_NAMESPACE, email))
    flags = {name: bool(get(name, False)) for name in
             ("new_password_required", "password_reset_required", "unconfirmed", "disabled", "is_system_user")}
    return User(
        username=username, email=email, password=definition["password"], tenant_id=definition["tenant_id"],
        user_id=get("user_id", "user-" + username), sub=get("sub", str(uuid.uuid5(_USER_NAMESPACE, username))),
        mfa_code=get("mfa_code", ""), totp_secret=get("totp_secret", ""),
        challenge_after_password=get("challenge_after_password", ""), groups=list(get("groups", [])),
        super_tenant_id=get("super_tenant_id", ""), **flags)
