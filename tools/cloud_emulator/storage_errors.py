"""S3-style error answers."""
from __future__ import annotations

from xml.sax.saxutils import escape

from aiohttp import web

STATUS_CODES = {400: "InvalidRequest", 403: "AccessDenied", 404: "NoSuchKey", 411: "MissingContentLength",
                500: "InternalError", 503: "SlowDown"}


def s3_error(status: int, code: str, message: str, request_id: str = "STANDIN0000000001") -> web.Response:
    body = ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code><Message>%s</Message>'
            "<RequestId>%s</RequestId></Error>" % (escape(code), escape(message), request_id))
    return web.Response(status=status, text=body, content_type="application/xml")


def s3_error_for_status(status: int) -> web.Response:
    return s3_error(status, STATUS_CODES.get(status, "InternalError"), "Injected failure (status %d)" % status)
