"""Taking and releasing resource locks, with the lock event each change publishes."""
from __future__ import annotations

import dataclasses
from typing import Optional

from .model import Lock
from .state import CloudError, CloudState
from .timefmt import iso_now

LOCKED = "ASSET_LOCKED"
UNLOCKED = "ASSET_UNLOCKED"


def take_lock(state: CloudState, tenant_id: str, resource_type: str, resource_id: str,
              service: str, message: str, actor_id: str,
              object_version: Optional[int] = None) -> tuple[Lock, bool]:
    """Locks a resource; a resource already locked answers its existing lock.

    Returns the lock and whether it was created by this call.
    """
    if not resource_id.strip():
        raise CloudError("resourceId must not be empty", "BAD_USER_INPUT")
    if not service.strip():
        raise CloudError("service must not be empty", "BAD_USER_INPUT")
    existing = state.lock_of(tenant_id, resource_type, resource_id)
    if existing is not None:
        return existing, False
    now = iso_now()
    lock = Lock(resource_id=resource_id, resource_type=resource_type, service=service,
                message=message, owner_id=actor_id, creation_user_id=actor_id,
                creation_timestamp=now, update_timestamp=now,
                object_version=1 if object_version is None else object_version)
    state.locks[(tenant_id, resource_type, resource_id)] = lock
    state.notify_lock(tenant_id, lock_event(tenant_id, lock, LOCKED, actor_id))
    return lock, True


def release_lock(state: CloudState, tenant_id: str, resource_type: str, resource_id: str,
                 actor_id: str) -> Lock:
    """Removes a lock and answers it as it was, marked with who deleted it."""
    lock = state.locks.pop((tenant_id, resource_type, resource_id), None)
    if lock is None:
        raise CloudError("Lock not found", "NOT_FOUND")
    released = dataclasses.replace(lock, delete_user_id=actor_id)
    state.notify_lock(tenant_id, lock_event(tenant_id, released, UNLOCKED, actor_id))
    return released


def lock_event(tenant_id: str, lock: Lock, operation: str, actor_id: str) -> dict:
    """The event published on the tenant's asset channel."""
    return {
        "asset_type": lock.resource_type,
        "asset_id": lock.resource_id,
        "operation_type": operation,
        "tenant_id": tenant_id,
        "user_id": actor_id,
        "service": lock.service,
        "message": lock.message,
        "timestamp": iso_now(),
    }
