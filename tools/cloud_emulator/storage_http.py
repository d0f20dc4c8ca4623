"""Presigned storage: streamed GET of version files, PUT of upload parts.

A download that a test asked to stall or drop does so at an exact byte
count; everything else streams in 1 MiB chunks with the peer's pace
(aiohttp waits for the socket to drain between writes).
"""
from __future__ import annotations

import asyncio
import hashlib
import os
import time
from typing import Optional

from aiohttp import web

from .content import CHUNK_SIZE, GeneratedContent
from .faults import Fault
from .presign import DOWNLOAD_PREFIX, UPLOAD_PREFIX, StorageError
from .state import CloudError
from .storage_errors import s3_error
from .uploads import part_path, pending_part, record_part

AUTH_CONFLICT = ("Only one auth mechanism allowed; only the X-Amz-Algorithm query parameter, "
                 "Signature query string parameter or the Authorization header should be specified")


async def handle_storage(request: web.Request) -> web.StreamResponse:
    """Every storage request: the presigned signature first, bound to method and path."""
    method = "GET" if request.method == "HEAD" else request.method
    try:
        if "Authorization" in request.headers and "X-Amz-Signature" in request.query:
            raise StorageError(400, "InvalidArgument", AUTH_CONFLICT)
        request.app["services"].presigner.check(method, request.path, request.query)
    except StorageError as error:
        return s3_error(error.status, error.code, error.message)
    key = request.path.split("/")[3:]
    if request.path.startswith(DOWNLOAD_PREFIX + "/") and method == "GET" and len(key) == 2:
        return await _download(request, *key)
    if request.path.startswith(UPLOAD_PREFIX + "/") and method == "PUT" and len(key) == 2:
        return await _upload_part(request, key[0])
    return s3_error(405, "MethodNotAllowed", "The specified method is not allowed against this resource.")


async def _download(request: web.Request, version_id: str, file_name: str) -> web.StreamResponse:
    services = request.app["services"]
    version = services.state.find_version(version_id)
    if version is None or version.file_name != file_name:
        return s3_error(404, "NoSuchKey", "The specified key does not exist.")
    fault = request.get("fault")
    if fault is not None and fault.change_object:
        _change_object(version)
    etag = _etag(version)
    response = web.StreamResponse(headers={"Content-Type": "application/octet-stream", "ETag": etag,
                                           "Accept-Ranges": "bytes"})
    start = _range_start(request, version.content.size, etag, fault)
    if start is None:
        size, chunks = _served_body(version.content, fault)
    else:
        response.set_status(206)
        response.headers["Content-Range"] = "bytes %d-%d/%d" % (start, version.content.size - 1, version.content.size)
        size, chunks = version.content.size - start, _from_offset(version.content.chunks(), start)
    response.content_length = size
    await response.prepare(request)
    if request.method == "HEAD":
        return response
    served = _count_request(services, version_id, request.headers.get("Range", ""), response.status)
    try:
        await _stream(request, response, chunks, fault, _counter(services, version_id, served))
    except _Dropped:
        return response
    await response.write_eof()
    return response


def _etag(version) -> str:
    """The object's validator: it changes with the bytes (a changed object's seed)."""
    identity = "%s:%d:%s" % (version.version_id, version.content.size, getattr(version.content, "seed", ""))
    return '"%s"' % hashlib.md5(identity.encode()).hexdigest()


def _change_object(version) -> None:
    content = version.content
    version.content = GeneratedContent(content.size, "%s-changed" % getattr(content, "seed", version.version_id))


def _range_start(request: web.Request, size: int, etag: str, fault: Optional[Fault]) -> Optional[int]:
    """The first byte a Range request asks for (bytes=N-), when it is served as a part; None: the whole file."""
    wanted = request.headers.get("Range", "")
    if not wanted.startswith("bytes=") or not wanted.endswith("-") or (fault is not None and fault.ignore_range):
        return None
    if request.headers.get("If-Range", etag) != etag:
        return None  # the object changed since the client's copy: the whole new one
    try:
        start = int(wanted[len("bytes="):-1])
    except ValueError:
        return None
    return start if 0 <= start < size else None


def _from_offset(chunks, offset: int):
    skipped = 0
    for chunk in chunks:
        if skipped + len(chunk) <= offset:
            skipped += len(chunk)
            continue
        yield chunk[max(0, offset - skipped):]
        skipped = offset


def transfer_counts(services) -> dict:
    """Body bytes served per version id since the last clear, with the time of the last byte."""
    if not hasattr(services, "transfer_counts"):
        services.transfer_counts = {}
    return services.transfer_counts


def _count_entry(services, version_id: str) -> dict:
    return transfer_counts(services).setdefault(version_id, {"bytes": 0, "requests": [], "last": 0.0})


def _count_request(services, version_id: str, wanted_range: str, status: int) -> dict:
    served = {"range": wanted_range, "status": status, "bytes": 0}
    _count_entry(services, version_id)["requests"].append(served)
    return served


def _counter(services, version_id: str, served: dict):
    entry = _count_entry(services, version_id)

    def count(written: int) -> None:
        entry["bytes"] += written
        served["bytes"] += written
        entry["last"] = time.time()
    return count


def _served_body(content, fault: Optional[Fault]):
    """The size and chunks to serve: the file, or the wrong-length body a fault asks for."""
    if fault is None or fault.body_bytes is None:
        return content.size, content.chunks()
    return fault.body_bytes, _resized(content.chunks(), fault.body_bytes)


def _resized(chunks, size: int):
    sent = 0
    for chunk in chunks:
        if sent >= size:
            return
        chunk = chunk[:size - sent]
        sent += len(chunk)
        yield chunk
    while sent < size:
        filler = b"\0" * min(CHUNK_SIZE, size - sent)
        sent += len(filler)
        yield filler


class _Dropped(Exception):
    """The connection was cut on purpose in the middle of a body."""


def _fault_marks(fault: Optional[Fault]) -> list[tuple[int, str]]:
    marks = []
    if fault is not None and fault.stall_after_bytes is not None:
        marks.append((fault.stall_after_bytes, "stall"))
    if fault is not None and fault.drop_after_bytes is not None:
        marks.append((fault.drop_after_bytes, "drop"))
    return sorted(marks)


async def _stream(request: web.Request, response: web.StreamResponse, chunks, fault: Optional[Fault],
                  count=lambda written: None) -> None:
    marks = _fault_marks(fault)
    sent = 0
    for chunk in chunks:
        while marks and marks[0][0] < sent + len(chunk):
            offset, action = marks.pop(0)
            head, chunk = chunk[:offset - sent], chunk[offset - sent:]
            await response.write(head)
            sent += len(head)
            count(len(head))
            if action == "drop":
                request.transport.abort()
                raise _Dropped()
            await _stall(request, fault.stall_seconds)
        await response.write(chunk)
        sent += len(chunk)
        count(len(chunk))
        await _pace(fault, len(chunk))


async def _pace(fault: Optional[Fault], sent: int) -> None:
    """Holds a paced body back after each chunk, so it moves at the fault's rate."""
    if fault is not None and fault.bytes_per_second:
        await asyncio.sleep(sent / fault.bytes_per_second)


async def _stall(request: web.Request, seconds: float) -> None:
    """Sends nothing for a while, or until the client goes away when seconds is 0."""
    if seconds > 0:
        await asyncio.sleep(seconds)
        return
    while request.transport is not None and not request.transport.is_closing():
        await asyncio.sleep(0.2)
    raise _Dropped()


async def _upload_part(request: web.Request, upload_id: str) -> web.Response:
    services = request.app["services"]
    try:
        if request.content_length is None:
            raise StorageError(411, "MissingContentLength", "You must provide the Content-Length HTTP header.")
        if request.query.get("uploadId") != upload_id:
            raise StorageError(400, "InvalidArgument", "uploadId does not match the object")
        try:
            part_number = int(request.query.get("partNumber", ""))
            upload = pending_part(services.state, upload_id, part_number)
        except (ValueError, CloudError) as error:
            code = getattr(error, "code", "InvalidArgument")
            raise StorageError(404 if code == "NoSuchUpload" else 400, code, str(error)) from None
        path = part_path(services.state, upload, part_number)
        size, digest = await _receive(request, path)
        if size != request.content_length:
            raise StorageError(400, "IncompleteBody",
                               "You did not provide the number of bytes specified by the Content-Length HTTP header")
    except StorageError as error:
        return s3_error(error.status, error.code, error.message)
    record_part(upload, part_number, path, size, digest)
    return web.Response(status=200, headers={"ETag": '"%s"' % digest})


async def _receive(request: web.Request, path: str) -> tuple[int, str]:
    digest = hashlib.md5()
    size = 0
    with open(path + ".partial", "wb") as handle:
        async for chunk in request.content.iter_chunked(CHUNK_SIZE):
            handle.write(chunk)
            digest.update(chunk)
            size += len(chunk)
    os.replace(path + ".partial", path)
    return size, digest.hexdigest()
