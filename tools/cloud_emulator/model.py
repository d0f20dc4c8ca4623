"""Records of the stand-in's cloud state: tenants, users, projects, versions, locks."""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import Optional

from .content import Content


@dataclass
class User:
    username: str  # the pool's user name; the SRP exchange is keyed on it
    email: str
    password: str
    tenant_id: str
    user_id: str
    sub: str
    mfa_code: str = ""  # a fixed code accepted for software-token MFA
    totp_secret: str = ""  # base32 secret: codes computed the authenticator-app way
    # A challenge the pool asks for after a correct password instead of tokens
    # or the software-token MFA step ("SMS_MFA", "MFA_SETUP", "SELECT_MFA_TYPE", ...).
    challenge_after_password: str = ""
    new_password_required: bool = False
    password_reset_required: bool = False
    unconfirmed: bool = False
    disabled: bool = False
    groups: list[str] = field(default_factory=list)
    is_system_user: bool = False
    super_tenant_id: str = ""

    @property
    def has_mfa(self) -> bool:
        return bool(self.mfa_code or self.totp_secret)


@dataclass
class Ide:
    ide_config_id: str
    name: str


@dataclass
class Vendor:
    vendor_id: str
    name: str
    ides: list[Ide] = field(default_factory=list)


@dataclass
class Group:
    group_id: str
    name: str
    group_type: str = ""
    parent_group_id: str = ""
    is_system_group: bool = False
    full_path: str = ""
    full_paths: list[str] = field(default_factory=list)
    sub_groups: list["Group"] = field(default_factory=list)


@dataclass
class Tenant:
    tenant_id: str
    name: str
    vendors: list[Vendor] = field(default_factory=list)
    user_groups: list[Group] = field(default_factory=list)
    resource_groups: list[Group] = field(default_factory=list)


@dataclass
class Version:
    version_id: str
    project_id: str
    version_number: int
    file_name: str
    content: Content
    creation_timestamp: str
    commit_message: str = ""
    commit_id: str = ""
    source: str = "UPLOAD"

    @property
    def file_extension(self) -> str:
        base = self.file_name.rsplit("/", 1)[-1]
        dot = base.rfind(".")
        return base[dot:] if 0 < dot < len(base) - 1 else ""


@dataclass
class Project:
    project_id: str
    tenant_id: str
    name: str
    vendor_id: str
    ide_config_id: str
    update_timestamp: str
    creation_timestamp: str = ""
    group_id: str = ""
    project_type: str = ""
    description: str = ""
    allowed_users: Optional[list[str]] = None  # None: every user of the tenant
    versions: list[Version] = field(default_factory=list)

    def visible_to(self, user: User) -> bool:
        if user.tenant_id != self.tenant_id:
            return False
        return self.allowed_users is None or user.user_id in self.allowed_users \
            or user.username in self.allowed_users


@dataclass
class Lock:
    resource_id: str
    resource_type: str
    service: str
    message: str
    owner_id: str
    creation_user_id: str
    creation_timestamp: str
    object_version: int = 1
    update_user_id: str = ""
    update_timestamp: str = ""
    delete_user_id: Optional[str] = None

    def to_api(self) -> dict:
        """The lock as the API answers it."""
        return {
            "creationUserId": self.creation_user_id,
            "updateUserId": self.update_user_id or self.creation_user_id,
            "objectVersion": self.object_version,
            "deleteUserId": self.delete_user_id,
            "creationTimestamp": self.creation_timestamp,
            "updateTimestamp": self.update_timestamp or self.creation_timestamp,
            "resourceId": self.resource_id,
            "resourceType": self.resource_type,
            "ownerId": self.owner_id,
            "service": self.service,
            "message": self.message,
        }


@dataclass
class UploadedPart:
    etag: str
    path: str
    size: int


@dataclass
class PendingUpload:
    upload_id: str
    version_id: str
    project_id: str
    tenant_id: str
    user_id: str
    file_name: str
    parts: int
    source: str
    commit_message: str
    commit_id: str
    received: dict[int, UploadedPart] = field(default_factory=dict)
