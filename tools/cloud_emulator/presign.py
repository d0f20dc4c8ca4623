"""Presigned storage URLs: made for versions and upload parts, checked on every use.

The query carries the same parameters as an S3 SigV4 presigned URL; the
signature is an HMAC of the method, the path and the other parameters under
a key only this process knows, so a URL cannot be edited or used for the
other method, and it stops working once X-Amz-Expires has passed.
"""
from __future__ import annotations

import datetime as _dt
import hashlib
import hmac
import secrets
import time
from typing import Mapping
from urllib.parse import quote, urlencode

from .model import PendingUpload, Version
from .settings import EmulatorSettings

DOWNLOAD_PREFIX = "/storage/objects"
UPLOAD_PREFIX = "/storage/uploads"
ACCESS_KEY = "STANDINEMULATORKEY01"
_DATE_FORMAT = "%Y%m%dT%H%M%SZ"


class StorageError(Exception):
    """An S3-style refusal: HTTP status, error code and message."""

    def __init__(self, status: int, code: str, message: str):
        super().__init__(message)
        self.status = status
        self.code = code
        self.message = message


class Presigner:
    def __init__(self, settings: EmulatorSettings):
        self._settings = settings
        self._key = secrets.token_bytes(32)

    def url(self, base: str, method: str, path: str, extra: Mapping[str, str] | None = None) -> str:
        now = _dt.datetime.now(_dt.timezone.utc)
        params = dict(extra or {})
        params.update({
            "X-Amz-Algorithm": "AWS4-HMAC-SHA256",
            "X-Amz-Credential": "%s/%s/eu-west-1/s3/aws4_request" % (ACCESS_KEY, now.strftime("%Y%m%d")),
            "X-Amz-Date": now.strftime(_DATE_FORMAT),
            "X-Amz-Expires": str(self._settings.presign_expires_seconds),
            "X-Amz-SignedHeaders": "host",
        })
        params["X-Amz-Signature"] = self._signature(method, path, params)
        return "%s%s?%s" % (base, quote(path), urlencode(params))

    def check(self, method: str, path: str, query: Mapping[str, str]) -> None:
        """Accepts a live URL made by `url` for this method and path; StorageError otherwise."""
        signature = query.get("X-Amz-Signature")
        if not signature or "X-Amz-Date" not in query or "X-Amz-Expires" not in query:
            raise StorageError(403, "AccessDenied", "Query-string authentication requires the "
                               "X-Amz-Signature, X-Amz-Date and X-Amz-Expires parameters")
        if not hmac.compare_digest(self._signature(method, path, query), signature):
            raise StorageError(403, "SignatureDoesNotMatch", "The request signature we calculated does "
                               "not match the signature you provided. Check your key and signing method.")
        # The signature covers date and lifetime, so these parse: the stand-in wrote them.
        signed_at = _dt.datetime.strptime(query["X-Amz-Date"], _DATE_FORMAT).replace(tzinfo=_dt.timezone.utc)
        if time.time() > signed_at.timestamp() + int(query["X-Amz-Expires"]):
            raise StorageError(403, "AccessDenied", "Request has expired")

    def _signature(self, method: str, path: str, params: Mapping[str, str]) -> str:
        canonical = "\n".join([method, path] + ["%s=%s" % (k, params[k]) for k in sorted(params)
                                               if k != "X-Amz-Signature"])
        return hmac.new(self._key, canonical.encode("utf-8"), hashlib.sha256).hexdigest()


def download_path(version: Version) -> str:
    return "%s/%s/%s" % (DOWNLOAD_PREFIX, version.version_id, version.file_name)


def upload_path(upload: PendingUpload) -> str:
    return "%s/%s/%s" % (UPLOAD_PREFIX, upload.upload_id, upload.file_name)


def download_url(presigner: Presigner, base: str, version: Version) -> str:
    return presigner.url(base, "GET", download_path(version))


def upload_url(presigner: Presigner, base: str, upload: PendingUpload, part_number: int) -> str:
    return presigner.url(base, "PUT", upload_path(upload),
                         {"partNumber": str(part_number), "uploadId": upload.upload_id})
