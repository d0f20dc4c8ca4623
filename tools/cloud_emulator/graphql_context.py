"""What a resolver gets as `info.context`: the services and the caller."""
from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Optional

from .model import User


@dataclass
class ResolverContext:
    services: Any  # services.Services; typed loosely to keep the import graph one-way
    user: Optional[User]  # None on the public endpoint
    storage_base: str  # scheme://host[:port] that presigned URLs point at
