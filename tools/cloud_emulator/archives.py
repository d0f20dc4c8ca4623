"""ZIP archives made at fixture load time, so no binary is committed."""
from __future__ import annotations

import io
import zipfile


def build_zip(entries: list[tuple[str, bytes]], date_time: tuple[int, ...]) -> bytes:
    """A DEFLATE-compressed ZIP holding the entries in the given order."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            archive.writestr(info, data)
    return buffer.getvalue()
