"""Resolvers of the asset endpoint's mutations: locks and version uploads."""
from __future__ import annotations

from .locks import release_lock, take_lock
from .presign import upload_url
from .uploads import complete_upload, start_upload

PROJECT = "PROJECT"


def create_lock(root, info, lock):
    context = info.context
    user = context.user
    if lock["resourceType"] == PROJECT:
        context.services.state.project_for(user, lock["resourceId"])
    taken, _ = take_lock(context.services.state, user.tenant_id, lock["resourceType"], lock["resourceId"],
                         lock["service"], lock.get("message") or "", user.user_id, lock.get("objectVersion"))
    return taken.to_api()


def delete_lock(root, info, resourceType, resourceId):
    context = info.context
    return release_lock(context.services.state, context.user.tenant_id, resourceType, resourceId,
                        context.user.user_id).to_api()


def create_project_version(root, info, projectId, projectVersion):
    context = info.context
    state = context.services.state
    project = state.project_for(context.user, projectId)
    upload = start_upload(state, context.user, project, projectVersion)
    extra = context.services.settings.extra_upload_url_parts
    numbers = range(1, upload.parts + extra + 1)
    return {
        "uploadUrls": [{"partNumber": number,
                        "uploadUrl": upload_url(context.services.presigner, context.storage_base, upload, number)}
                       for number in (reversed(numbers) if extra else numbers)],
        "uploadId": upload.upload_id, "projectId": project.project_id, "versionId": upload.version_id,
    }


def complete_project_version_multipart_upload(root, info, projectId, versionId, uploadId, completeUploadInput):
    context = info.context
    project = context.services.state.project_for(context.user, projectId)
    complete_upload(context.services.state, context.user, project, versionId, uploadId, completeUploadInput)
    return True


MUTATION_RESOLVERS = {
    "createLock": create_lock,
    "deleteLock": delete_lock,
    "createProjectVersion": create_project_version,
    "completeProjectVersionMultipartUpload": complete_project_version_multipart_upload,
}
