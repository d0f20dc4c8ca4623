"""Timestamps in the forms the cloud API uses."""
from __future__ import annotations

import datetime as _dt
import time

_ISO_PATTERN = "%Y-%m-%dT%H:%M:%S"


def iso_from_epoch(seconds: float) -> str:
    """ISO 8601 UTC with milliseconds and "Z", like the cloud's timestamps."""
    moment = _dt.datetime.fromtimestamp(seconds, tz=_dt.timezone.utc)
    return moment.strftime(_ISO_PATTERN) + ".%03dZ" % (moment.microsecond // 1000)


def iso_now() -> str:
    return iso_from_epoch(time.time())


def parse_iso(text: str) -> _dt.datetime | None:
    """Parses an ISO 8601 timestamp with a zone ("Z" or an offset); None when invalid."""
    if not isinstance(text, str) or "T" not in text:
        return None
    candidate = text[:-1] + "+00:00" if text.endswith("Z") else text
    try:
        moment = _dt.datetime.fromisoformat(candidate)
    except ValueError:
        return None
    return moment if moment.tzinfo is not None else None


def zip_date_time(text: str) -> tuple[int, int, int, int, int, int]:
    """ZIP entry time for a version's creation time (1980 at the earliest)."""
    moment = parse_iso(text) or _dt.datetime(2024, 1, 1, tzinfo=_dt.timezone.utc)
    moment = max(moment, _dt.datetime(1980, 1, 1, tzinfo=_dt.timezone.utc))
    return (moment.year, moment.month, moment.day, moment.hour, moment.minute, moment.second)
