"""The stand-in's cloud state and the lookups every face shares.

All faces run on one asyncio loop, so the state needs no lock: it is only
ever touched from that loop's thread.
"""
from __future__ import annotations

from typing import Callable, Optional

from .model import Lock, PendingUpload, Project, Tenant, User, Version


class CloudError(Exception):
    """A refusal of the cloud API; `code` goes into the GraphQL error's extensions."""

    def __init__(self, message: str, code: str = "BAD_REQUEST"):
        super().__init__(message)
        self.message = message
        self.code = code


LockKey = tuple[str, str, str]  # (tenant id, resource type, resource id)


class CloudState:
    def __init__(self, work_dir: str):
        self.work_dir = work_dir
        self.tenants: dict[str, Tenant] = {}
        self.users: dict[str, User] = {}
        self.projects: dict[str, Project] = {}
        self.locks: dict[LockKey, Lock] = {}
        self.uploads: dict[str, PendingUpload] = {}
        # Called with (tenant id, event map) whenever a lock is taken or released.
        self.lock_listeners: list[Callable[[str, dict], None]] = []

    # -- users -------------------------------------------------------------
    def find_user(self, login: str) -> Optional[User]:
        """A user by pool user name or, ignoring case, by e-mail address."""
        if login in self.users:
            return self.users[login]
        folded = login.strip().lower()
        for user in self.users.values():
            if user.email.lower() == folded or user.username.lower() == folded:
                return user
        return None

    def tenant(self, tenant_id: str) -> Tenant:
        tenant = self.tenants.get(tenant_id)
        if tenant is None:
            raise CloudError("Tenant not found", "NOT_FOUND")
        return tenant

    # -- projects and versions -----------------------------------------------
    def visible_projects(self, user: User) -> list[Project]:
        return [project for project in self.projects.values() if project.visible_to(user)]

    def project_for(self, user: User, project_id: str) -> Project:
        project = self.projects.get(project_id)
        if project is None or not project.visible_to(user):
            raise CloudError("Project not found: %s" % project_id, "NOT_FOUND")
        return project

    def find_version(self, version_id: str) -> Optional[Version]:
        for project in self.projects.values():
            for version in project.versions:
                if version.version_id == version_id:
                    return version
        return None

    def lock_of(self, tenant_id: str, resource_type: str, resource_id: str) -> Optional[Lock]:
        return self.locks.get((tenant_id, resource_type, resource_id))

    def notify_lock(self, tenant_id: str, event: dict) -> None:
        for listener in list(self.lock_listeners):
            listener(tenant_id, event)
