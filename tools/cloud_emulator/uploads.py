"""Version upload sessions: opened by GraphQL, filled by presigned PUTs, completed by GraphQL."""
from __future__ import annotations

import os
import secrets
import shutil
import uuid

from .content import FileContent
from .model import PendingUpload, Project, UploadedPart, User, Version
from .state import CloudError, CloudState
from .timefmt import iso_now

MAX_PARTS = 10000


def start_upload(state: CloudState, user: User, project: Project, version_input: dict) -> PendingUpload:
    file_name = (version_input.get("fileName") or "").strip()
    if not file_name or "/" in file_name or file_name in (".", ".."):
        raise CloudError("fileName must be a plain file name", "BAD_USER_INPUT")
    parts = version_input.get("parts")
    parts = 1 if parts is None else parts
    if not 1 <= parts <= MAX_PARTS:
        raise CloudError("parts must be between 1 and %d" % MAX_PARTS, "BAD_USER_INPUT")
    upload = PendingUpload(
        upload_id=secrets.token_urlsafe(48), version_id=str(uuid.uuid4()),
        project_id=project.project_id, tenant_id=project.tenant_id, user_id=user.user_id,
        file_name=file_name, parts=parts, source=version_input.get("source") or "UPLOAD",
        commit_message=version_input.get("commitMessage") or "",
        commit_id=version_input.get("commitId") or "")
    state.uploads[upload.upload_id] = upload
    return upload


def part_path(state: CloudState, upload: PendingUpload, part_number: int) -> str:
    folder = os.path.join(state.work_dir, "uploads", upload.upload_id)
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, "part-%05d" % part_number)


def pending_part(state: CloudState, upload_id: str, part_number: int) -> PendingUpload:
    """The upload a part PUT belongs to; S3's error codes when it has none."""
    upload = state.uploads.get(upload_id)
    if upload is None:
        raise CloudError("The specified upload does not exist.", "NoSuchUpload")
    if not 1 <= part_number <= upload.parts:
        raise CloudError("Part number must be an integer between 1 and %d, inclusive"
                         % upload.parts, "InvalidArgument")
    return upload


def complete_upload(state: CloudState, user: User, project: Project, version_id: str,
                    upload_id: str, complete_input: dict) -> Version:
    upload = state.uploads.get(upload_id)
    if upload is None or upload.version_id != version_id or upload.project_id != project.project_id:
        raise CloudError("The specified upload does not exist.", "NOT_FOUND")
    paths = _listed_part_paths(upload, complete_input.get("parts") or [])
    file_name = (complete_input.get("fileName") or upload.file_name).strip()
    target = _assemble(state, upload, paths, file_name)
    now = iso_now()
    version = Version(
        version_id=upload.version_id, project_id=project.project_id,
        version_number=max((v.version_number for v in project.versions), default=0) + 1,
        file_name=file_name, content=FileContent(target), creation_timestamp=now,
        commit_message=upload.commit_message, commit_id=upload.commit_id, source=upload.source)
    project.versions.append(version)
    project.update_timestamp = now
    del state.uploads[upload_id]
    shutil.rmtree(os.path.join(state.work_dir, "uploads", upload_id), ignore_errors=True)
    return version


def _listed_part_paths(upload: PendingUpload, parts: list[dict]) -> list[str]:
    """Checks the listed parts the way S3 does: ascending, uploaded, matching ETags."""
    if not parts:
        raise CloudError("You must specify at least one part", "BAD_USER_INPUT")
    numbers = [part["partNumber"] for part in parts]
    if numbers != sorted(set(numbers)):
        raise CloudError("The list of parts was not in ascending order.", "BAD_USER_INPUT")
    paths = []
    for part in parts:
        received = upload.received.get(part["partNumber"])
        if received is None or received.etag != part["etag"].strip().strip('"'):
            raise CloudError("One or more of the specified parts could not be found. "
                             "The part may not have been uploaded, or the specified entity "
                             "tag may not match the part's entity tag.", "BAD_USER_INPUT")
        paths.append(received.path)
    return paths


def _assemble(state: CloudState, upload: PendingUpload, paths: list[str], file_name: str) -> str:
    folder = os.path.join(state.work_dir, "versions", upload.version_id)
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, file_name)
    if len(paths) == 1:
        os.replace(paths[0], target)
        return target
    with open(target, "wb") as out:
        for path in paths:
            with open(path, "rb") as part:
                shutil.copyfileobj(part, out, 1048576)
    return target


def record_part(upload: PendingUpload, part_number: int, path: str, size: int, etag: str) -> None:
    upload.received[part_number] = UploadedPart(etag=etag, path=path, size=size)
