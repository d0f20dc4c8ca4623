"""Tunables of the stand-in that tests may change at run time."""
from __future__ import annotations

import dataclasses
from dataclasses import dataclass, field


@dataclass
class EmulatorSettings:
    # Cognito user pool the stand-in plays; the SRP proof is bound to its id.
    user_pool_id: str = "eu-west-1_EmuLatorA"
    # App clients the pool knows; empty accepts any client id.
    app_client_ids: list[str] = field(default_factory=list)
    id_token_lifetime_seconds: int = 3600
    refresh_token_lifetime_seconds: int = 30 * 24 * 3600
    presign_expires_seconds: int = 3600
    # AppSync Events: the acknowledged keep-alive timeout and how often "ka" is sent.
    connection_timeout_ms: int = 300000
    keepalive_interval_seconds: float = 60.0
    mfa_session_lifetime_seconds: int = 180
    # Version uploads: the session lists this many part URLs beyond the parts
    # asked for (which refuse a PUT), highest part number first, for clients
    # that must pick their part by number rather than by position.
    extra_upload_url_parts: int = 0
    # Project listings name each of these projects twice, for clients that
    # must sync a project the cloud lists more than once only once.
    projects_listed_twice: list[str] = field(default_factory=list)
    # The stand-in's clock runs this many seconds ahead (behind when below 0)
    # in its Date header, for clients that check their clock against the cloud.
    clock_offset_seconds: int = 0

    def update(self, values: dict) -> None:
        """Sets the named fields; unknown names and wrong types are refused."""
        known = {f.name: f for f in dataclasses.fields(self)}
        for name, value in values.items():
            if name not in known:
                raise ValueError("unknown setting: %s" % name)
            current = getattr(self, name)
            if isinstance(current, bool) or not _same_kind(current, value):
                raise ValueError("setting %s needs a value like %r" % (name, current))
            setattr(self, name, list(value) if isinstance(current, list) else value)

    def to_dict(self) -> dict:
        return dataclasses.asdict(self)

    def accepts_client(self, client_id: str) -> bool:
        return bool(client_id) and (not self.app_client_ids or client_id in self.app_client_ids)

    @property
    def pool_name(self) -> str:
        """The part of the pool id after "_", which the SRP hashes carry."""
        return self.user_pool_id.split("_", 1)[-1]


def _same_kind(current, value) -> bool:
    if isinstance(current, list):
        return isinstance(value, list) and all(isinstance(item, str) for item in value)
    if isinstance(current, float):
        return isinstance(value, (int, float)) and not isinstance(value, bool)
    return isinstance(value, type(current)) and not isinstance(value, bool)
