"""Bytes of version files: held in memory, generated on the fly, or on disk.

Every kind streams in chunks of CHUNK_SIZE, so a generated file of many
gigabytes is served without being held in memory.
"""
from __future__ import annotations

import hashlib
import os
import random
import struct
from typing import Iterator

CHUNK_SIZE = 1048576


class Content:
    """A read-only byte source of known size."""

    size: int = 0

    def chunks(self) -> Iterator[bytes]:
        raise NotImplementedError

    def sha256(self) -> str:
        digest = hashlib.sha256()
        for chunk in self.chunks():
            digest.update(chunk)
        return digest.hexdigest()

    def read_all(self) -> bytes:
        return b"".join(self.chunks())


class BytesContent(Content):
    def __init__(self, data: bytes):
        self._data = bytes(data)
        self.size = len(self._data)

    def chunks(self) -> Iterator[bytes]:
        for start in range(0, self.size, CHUNK_SIZE):
            yield self._data[start:start + CHUNK_SIZE]


class GeneratedContent(Content):
    """Deterministic pseudo-random bytes of any size, made from a seed.

    One random block of up to a chunk is made once; each chunk is that block
    with its own index written into its first eight bytes, so chunks served
    out of order or twice give a different file.
    """

    def __init__(self, size: int, seed: str):
        if size < 0:
            raise ValueError("generated size must not be negative")
        self.size = size
        self.seed = seed
        self._block = random.Random(seed).randbytes(max(min(size, CHUNK_SIZE), 8))

    def chunks(self) -> Iterator[bytes]:
        remaining = self.size
        index = 0
        while remaining > 0:
            chunk = struct.pack(">Q", index) + self._block[8:]
            yield chunk[:remaining] if remaining < CHUNK_SIZE else chunk
            remaining -= CHUNK_SIZE
            index += 1


class FileContent(Content):
    """A file on disk, such as an uploaded check-in."""

    def __init__(self, path: str):
        self.path = path
        self.size = os.path.getsize(path)

    def chunks(self) -> Iterator[bytes]:
        with open(self.path, "rb") as handle:
            while True:
                chunk = handle.read(CHUNK_SIZE)
                if not chunk:
                    return
                yield chunk
