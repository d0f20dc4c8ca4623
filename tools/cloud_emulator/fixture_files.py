"""Version file contents described in a fixture, made into byte sources.

A file definition is {"name": ..., and one of "text", "base64", "generated" or "zip"}:
"generated" is {"size": bytes, "seed": text} and is streamed, never held;
"zip" maps entry paths to entries, each a text or {"text"|"base64"|"generated"}.
"""
from __future__ import annotations

import base64
import functools
import json

from .archives import build_zip
from .content import BytesContent, Content, GeneratedContent


def content_from_definition(definition: dict, date_time: tuple[int, ...], default_seed: str) -> Content:
    """The content a definition describes; the same definition always gives the same bytes."""
    return _cached_content(json.dumps(definition, sort_keys=True), date_time, default_seed)


@functools.lru_cache(maxsize=256)
def _cached_content(definition_text: str, date_time: tuple[int, ...], default_seed: str) -> Content:
    # Content objects are read-only, so reloading a fixture (a reset) may share them.
    definition = json.loads(definition_text)
    if "generated" in definition:
        generated = definition["generated"]
        return GeneratedContent(int(generated["size"]), str(generated.get("seed", default_seed)))
    if "zip" in definition:
        entries = [(path, _entry_bytes(entry, "%s/%s" % (default_seed, path)))
                   for path, entry in _zip_entries(definition["zip"])]
        return BytesContent(build_zip(entries, date_time))
    return BytesContent(_entry_bytes(definition, default_seed))


def _zip_entries(entries) -> list[tuple[str, object]]:
    if isinstance(entries, dict):
        return list(entries.items())
    return [(path, entry) for path, entry in entries]


def _entry_bytes(entry, seed: str) -> bytes:
    if isinstance(entry, str):
        return entry.encode("utf-8")
    if "text" in entry:
        return entry["text"].encode("utf-8")
    if "base64" in entry:
        return base64.b64decode(entry["base64"], validate=True)
    if "generated" in entry:
        generated = entry["generated"]
        return GeneratedContent(int(generated["size"]), str(generated.get("seed", seed))).read_all()
    raise ValueError("file definition needs one of text, base64, generated or zip")
