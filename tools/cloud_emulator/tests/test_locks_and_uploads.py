"""Lock mutations and the check-in upload: open a version, PUT its part, complete it."""
import hashlib

import pytest

from . import documents
from .clients import ASSETS, graphql, http, open_stream


def lock_input(project_id="prj-conveyor-line1", **extra):
    return {"lock": dict({"resourceId": project_id, "resourceType": "PROJECT", "service": "SYNC_CLIENT",
                          "message": "checkout"}, **extra)}


def test_lock_lifecycle(emulator, demo_token):
    _, taken = graphql(emulator, ASSETS, documents.CREATE_LOCK, lock_input(objectVersion=0), demo_token)
    lock = taken["data"]["createLock"]
    assert (lock["resourceId"], lock["service"], lock["message"], lock["objectVersion"]) == \
        ("prj-conveyor-line1", "SYNC_CLIENT", "checkout", 0)
    assert lock["creationUserId"] == "user-demo" and lock["creationTimestamp"].endswith("Z")
    colleague = emulator.admin.issue_tokens("mfa@example.com")["id_token"]
    _, again = graphql(emulator, ASSETS, documents.CREATE_LOCK, lock_input(message="mine now"), colleague)
    assert again["data"]["createLock"] == lock  # a locked project answers its existing lock
    _, listed = graphql(emulator, ASSETS, documents.PROJECTS, token=colleague)
    conveyor = [p for p in listed["data"]["readAllProjects"]["items"] if p["projectId"] == "prj-conveyor-line1"]
    assert conveyor[0]["lock"]["creationUserId"] == "user-demo"
    variables = {"resourceType": "PROJECT", "resourceId": "prj-conveyor-line1"}
    _, deleted = graphql(emulator, ASSETS, documents.DELETE_LOCK, variables, demo_token)
    assert deleted["data"]["deleteLock"]["creationTimestamp"] == lock["creationTimestamp"]
    assert deleted["data"]["deleteLock"]["deleteUserId"] == "user-demo"
    status, missing = graphql(emulator, ASSETS, documents.DELETE_LOCK, variables, demo_token)
    assert status == 200 and missing["data"] == {"deleteLock": None}
    assert "lock not found" in missing["errors"][0]["message"].lower()
    _, unknown = graphql(emulator, ASSETS, documents.CREATE_LOCK, lock_input("prj-beta-robot-cell"), demo_token)
    assert unknown["data"] == {"createLock": None} and unknown["errors"][0]["extensions"]["code"] == "NOT_FOUND"


def open_upload(emulator, token, file_name="Palletizer_Cell.zip", parts=1, size=0):
    _, body = graphql(emulator, ASSETS, documents.CREATE_VERSION, {
        "projectId": "prj-palletizer-cell",
        "projectVersion": {"source": "LOCAL_CLIENT", "fileName": file_name, "commitMessage": "Tuned gripper",
                           "parts": parts, "fileSize": size}}, token)
    return body["data"]["createProjectVersion"]


def complete(emulator, token, session, parts, file_name="Palletizer_Cell.zip"):
    return graphql(emulator, ASSETS, documents.COMPLETE_UPLOAD, {
        "projectId": session["projectId"], "versionId": session["versionId"], "uploadId": session["uploadId"],
        "completeUploadInput": {"parts": parts, "fileName": file_name}}, token)


def test_check_in_upload_becomes_a_downloadable_version(emulator, demo_token):
    payload = b"PK\x03\x04 packed sandbox " * 40000
    session = open_upload(emulator, demo_token, size=len(payload))
    assert session["projectId"] == "prj-palletizer-cell" and session["uploadId"] and session["versionId"]
    [part] = session["uploadUrls"]
    assert part["partNumber"] == 1 and "X-Amz-Signature=" in part["uploadUrl"]
    status, headers, _ = http(emulator, "PUT", part["uploadUrl"], payload, {"Content-Length": str(len(payload))})
    etag = headers["ETag"]
    assert status == 200 and etag == '"%s"' % hashlib.md5(payload).hexdigest()
    _, done = complete(emulator, demo_token, session, [{"partNumber": 1, "etag": etag.strip('"')}])
    assert done == {"data": {"completeProjectVersionMultipartUpload": True}}
    _, listed = graphql(emulator, ASSETS, documents.VERSIONS, {"projectId": "prj-palletizer-cell"}, demo_token)
    newest = listed["data"]["readProjectVersionsForProject"]["items"][-1]
    assert (newest["versionId"], newest["versionNumber"], newest["commitMessage"]) == \
        (session["versionId"], 4, "Tuned gripper")
    assert newest["projectFile"] == {"fileName": "Palletizer_Cell.zip", "fileExtension": ".zip",
                                     "fileSize": len(payload)}
    status, _, downloaded = http(emulator, "GET", newest["downloadUrl"])
    assert status == 200 and downloaded == payload
    state = emulator.admin.state()
    project = [p for p in state["projects"] if p["project_id"] == "prj-palletizer-cell"][0]
    assert project["versions"][-1]["source"] == "LOCAL_CLIENT"
    assert project["update_timestamp"] > "2024-12"


def test_multipart_upload_joins_parts_in_order(emulator, demo_token):
    session = open_upload(emulator, demo_token, parts=2)
    urls = {p["partNumber"]: p["uploadUrl"] for p in session["uploadUrls"]}
    etags = {}
    for number, data in ((2, b"second"), (1, b"first-")):
        etags[number] = http(emulator, "PUT", urls[number], data)[1]["ETag"]
    parts = [{"partNumber": n, "etag": etags[n]} for n in (1, 2)]
    assert complete(emulator, demo_token, session, list(reversed(parts)))[1]["errors"][0]["message"] == \
        "The list of parts was not in ascending order."
    assert complete(emulator, demo_token, session, parts)[1]["data"]["completeProjectVersionMultipartUpload"]
    _, listed = graphql(emulator, ASSETS, documents.VERSIONS, {"projectId": "prj-palletizer-cell"}, demo_token)
    url = listed["data"]["readProjectVersionsForProject"]["items"][-1]["downloadUrl"]
    assert http(emulator, "GET", url)[2] == b"first-second"
    again = complete(emulator, demo_token, session, parts)[1]
    assert again["data"] == {"completeProjectVersionMultipartUpload": None}


def _s3_code(raw: bytes) -> str:
    return raw.split(b"<Code>")[1].split(b"</Code>")[0].decode()


def test_part_upload_refusals(emulator, demo_token):
    session = open_upload(emulator, demo_token)
    url = session["uploadUrls"][0]["uploadUrl"]
    tampered = url.replace("partNumber=1", "partNumber=2")
    cases = [
        (url, {"Authorization": "Bearer " + demo_token}, b"x", 400, "InvalidArgument"),
        (tampered, {}, b"x", 403, "SignatureDoesNotMatch"),
        (url.split("&X-Amz-Signature=")[0], {}, b"x", 403, "AccessDenied"),
        (url, {}, iter([b"chunked ", b"body"]), 411, "MissingContentLength"),
    ]
    for target, headers, body, status, code in cases:
        connection, response = open_stream(emulator, target, "PUT", body, headers)
        raw = response.read()
        connection.close()
        assert (response.status, _s3_code(raw)) == (status, code), target
    assert http(emulator, "GET", url)[0] == 403  # a PUT URL does not serve GET
    http(emulator, "PUT", url, b"real body")
    _, wrong = complete(emulator, demo_token, session, [{"partNumber": 1, "etag": "0" * 32}])
    assert wrong["data"] == {"completeProjectVersionMultipartUpload": None}
    assert "could not be found" in wrong["errors"][0]["message"]


@pytest.mark.parametrize("version_input, code", [
    ({"fileName": "a/b.zip"}, "BAD_USER_INPUT"),
    ({"fileName": "a.zip", "parts": 0}, "BAD_USER_INPUT"),
])
def test_create_version_refusals(emulator, demo_token, version_input, code):
    _, body = graphql(emulator, ASSETS, documents.CREATE_VERSION,
                      {"projectId": "prj-palletizer-cell", "projectVersion": version_input}, demo_token)
    assert body["data"] == {"createProjectVersion": None}
    assert body["errors"][0]["extensions"]["code"] == code


def test_extra_upload_parts_are_listed_highest_first_and_refuse_a_put(emulator, demo_token):
    emulator.admin.settings(extra_upload_url_parts=1)
    session = open_upload(emulator, demo_token)
    assert [p["partNumber"] for p in session["uploadUrls"]] == [2, 1]
    urls = {p["partNumber"]: p["uploadUrl"] for p in session["uploadUrls"]}
    assert http(emulator, "PUT", urls[2], b"spare")[0] == 400
    etag = http(emulator, "PUT", urls[1], b"packed")[1]["ETag"].strip('"')
    assert complete(emulator, demo_token, session, [{"partNumber": 1, "etag": etag}])[1]["data"] == \
        {"completeProjectVersionMultipartUpload": True}
    assert emulator.admin.version_content(session["versionId"]) == b"packed"
