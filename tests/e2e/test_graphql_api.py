"""The GraphQL API manager against the cloud stand-in: every operation's
success and failure rows, the re-login paths, the variables on the wire,
streamed downloads, and a log that never shows a secret.

The manager is driven by the test-only program `graphql_api_driver`, which
runs a JSON script of calls and prints each call's result, error and
`last_error`."""
import json
import os
import pathlib
import ssl
import subprocess
import urllib.request

import pytest

from conftest import program

DEMO_USER = "demo@example.com"
DEMO_PASSWORD = "Demo-Passw0rd!"
PROJECT = "prj-conveyor-line1"
MIB = 1048576


class Driver:
    def __init__(self, cloud, folder: pathlib.Path):
        self.cloud = cloud
        self.log_dir = folder / "logs"
        self.log_dir.mkdir(parents=True, exist_ok=True)

    def run(self, calls, username=DEMO_USER, password=DEMO_PASSWORD, token=None, api_url=None, idle_timeout=None):
        manager = {"username": username, "password": password,
                   "api_url": self.cloud.env["SYNC_CLIENT_API_URL"] if api_url is None else api_url}
        if token is not None:
            manager["access_token"] = token
        if idle_timeout is not None:
            manager["download_idle_timeout_seconds"] = idle_timeout
        script = {"log_dir": str(self.log_dir), "manager": manager, "calls": calls}
        done = subprocess.run([program("graphql_api_driver")], input=json.dumps(script), capture_output=True,
                              text=True, timeout=120, env=dict(os.environ, **self.cloud.env))
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout)

    def call(self, op, **args):
        """One call with a token issued by the stand-in (no login request); its record."""
        return self.run([{"op": op, "args": args}], token=self.issued_token())["calls"][0]

    def issued_token(self):
        return self.cloud.admin.issue_tokens(DEMO_USER)["id_token"]

    def log_text(self):
        return "\n".join(path.read_text() for path in sorted(self.log_dir.glob("sync_client.log*")))


@pytest.fixture
def driver(stand_in, tmp_path):
    return Driver(stand_in, tmp_path)


def graphql_requests(cloud, face="assets_graphql"):
    return cloud.admin.requests(face=face)


def bearer(entry):
    return entry["headers"].get("Authorization", "")


def assert_log_shows_no_secret(driver):
    """No password, bearer token or presigned URL of the run reaches the log."""
    text = driver.log_text()
    assert text, "the run wrote no log"
    secrets = {DEMO_PASSWORD, "X-Amz-Signature="}
    for entry in driver.cloud.admin.requests():
        token = bearer(entry).partition(" ")[2]
        if token:
            secrets.add(token)
        signature = entry.get("query", {}).get("X-Amz-Signature")
        if signature:
            secrets.add(signature)
    for secret in secrets:
        assert secret not in text, "log shows a secret: %s" % secret[:40]


def add_version(cloud, size, name="big.bin"):
    version = {"version_number": 9, "commit_message": "large", "file": {"name": name, "generated": {"size": size}}}
    version_id = cloud.admin.call("POST", "/projects/%s/versions" % PROJECT, version)["version_id"]
    return version_id, cloud.admin.call("GET", "/versions/%s/digest" % version_id)["sha256"]


def download_url_of(driver, version_id):
    versions = driver.call("get_all_versions", project_id=PROJECT)["result"]
    return next(v["download_url"] for v in versions if v["id"] == version_id)


# ---- success paths and the variables on the wire ---------------------------------------------------------------


def test_catalog_reads_after_password_login(driver):
    output = driver.run([
        {"op": "get_all_projects"},
        {"op": "get_all_projects", "args": {"updated_timestamp": "2024-06-01T00:00:00Z"}},
        {"op": "get_all_versions", "args": {"project_id": PROJECT, "updated_timestamp": ""}},
        {"op": "get_all_versions", "args": {"project_id": PROJECT}},
        {"op": "get_all_resource_groups"},
        {"op": "get_all_groups"},
        {"op": "get_vendors_filters_list"},
        {"op": "get_all_versions_after", "args": {"creation_timestamp": "2024-01-01T00:00:00.000Z"}},
    ])
    assert output["constructed"] == {"token_present": True, "last_error": ""}
    calls = output["calls"]
    assert [c.get("error") for c in calls] == [None] * len(calls)
    projects, newer_projects, versions, versions_unfiltered, resource_groups, user_groups, vendors, after = (
        c["result"] for c in calls)

    by_id = {p["id"]: p for p in projects}
    assert len(projects) == 6
    assert [p["id"] for p in newer_projects] == [PROJECT, "prj-palletizer-cell"]
    assert by_id[PROJECT]["ide"] == "siemens" and by_id[PROJECT]["lock"] is None
    assert by_id["prj-packaging-line"]["lock"]["service"] == "WEB_EDITOR"
    assert versions == versions_unfiltered and len(versions) == 3
    first = versions[0]
    assert first["id"] == "prj-conveyor-line1-v1" and first["version"] == "1" and first["file_size"] > 0
    assert "X-Amz-Signature=" in first["download_url"] and first["file_extension"]
    assert resource_groups[0]["full_path"] and resource_groups[0]["sub_groups"][0]["parent_group_id"] == \
        resource_groups[0]["group_id"]
    assert user_groups and user_groups[0]["full_paths"] == []
    assert vendors == {"ides": ["CODESYS V3.5 SP19", "TIA Portal V17", "TIA Portal V18", "TwinCAT 3.1"],
                       "vendors": ["Beckhoff", "CODESYS", "Siemens"],
                       "vendor_ids": ["beckhoff", "codesys", "siemens"],
                       "ide_config_ids": ["codesys-v3.5-sp19", "tia-portal-v17", "tia-portal-v18", "twincat-3.1"]}
    assert [batch["project_id"] for batch in after][0] == PROJECT
    assert after[0]["versions"][0]["id"] == "prj-conveyor-line1-v1" and after[0]["project"]["name"] == ""

    logins = graphql_requests(driver.cloud, "public_graphql")
    assert len(logins) == 1 and "Authorization" not in logins[0]["headers"]
    sent = [(r["operation"], r["body"]["variables"]) for r in graphql_requests(driver.cloud)]
    assert sent[:4] == [
        ("ReadAllProjects", {}),
        ("ReadAllProjects", {"filter": {"updateTimestamp": {"gt": "2024-06-01T00:00:00Z"}}}),
        ("ReadProjectVersionsForProject", {"projectId": PROJECT, "filter": {"creationTimestamp": {"gt": ""}}}),
        ("ReadProjectVersionsForProject", {"projectId": PROJECT}),
    ]
    assert sent[4] == ("ReadAllResourceGroups", {"pagination": {"page": 1, "pageSize": 1000}, "isRoot": True})
    assert graphql_requests(driver.cloud, "ident_graphql")[0]["body"]["variables"] == {
        "pagination": {"page": 1, "pageSize": 1000}}
    assert_log_shows_no_secret(driver)
    assert "operation=ReadAllProjects" in driver.log_text()


def test_lock_and_version_upload_round_trip(driver):
    token = driver.issued_token()
    calls = driver.run([
        {"op": "create_lock", "args": {"resource_id": PROJECT, "service": "SYNC_CLIENT", "message": "mine"}},
        {"op": "delete_lock", "args": {"resource_id": PROJECT}},
        {"op": "create_lock", "args": {"resource_id": PROJECT, "service": "SYNC_CLIENT", "object_version": 0}},
        {"op": "delete_lock", "args": {"resource_id": PROJECT}},
        {"op": "delete_lock", "args": {"resource_id": PROJECT}},
        {"op": "create_project_version", "args": {"project_id": PROJECT, "file_name": "Line1.zap17",
                                                  "commit_message": "checked in", "file_size": 5}},
    ], token=token)["calls"]
    taken, released, taken_again, _, missing, session = (c["result"] for c in calls)
    assert taken["service"] == "SYNC_CLIENT" and taken["message"] == "mine" and taken["resourceId"] == PROJECT
    assert released["resourceId"] == PROJECT and taken_again["resourceId"] == PROJECT
    assert missing is None and "Lock not found" in calls[4]["last_error"]
    locks = [r["body"]["variables"]["lock"] for r in graphql_requests(driver.cloud) if r["operation"] == "CreateLock"]
    assert list(locks[0]) == ["resourceId", "resourceType", "service", "message"]
    assert locks[1]["objectVersion"] == 0

    part = session["uploadUrls"][0]
    assert part["partNumber"] == 1 and session["projectId"] == PROJECT
    request = urllib.request.Request(part["uploadUrl"].replace("https://storage.sync-emulator.test",
                                                               driver.cloud.url), data=b"hello", method="PUT")
    with urllib.request.urlopen(request, context=driver.cloud.ssl_context()) as answer:
        etag = answer.headers["ETag"].strip('"')
    completion = {"project_id": PROJECT, "version_id": session["versionId"], "upload_id": session["uploadId"],
                  "file_name": "Line1.zap17", "parts": [{"part_number": 1, "etag": etag}]}
    completed = driver.run([{"op": "complete_project_version_multipart_upload", "args": completion},
                            {"op": "get_all_versions", "args": {"project_id": PROJECT}}], token=token)["calls"]
    assert completed[0]["result"] is True and completed[0]["last_error"] == ""
    assert completed[1]["result"][-1]["id"] == session["versionId"]
    assert_log_shows_no_secret(driver)


# ---- failure rows ----------------------------------------------------------------------------------------------

ERRORS = [{"message": "Injected refusal", "path": ["x"]}]
ERRORS_TEXT = '[{"message": "Injected refusal", "path": ["x"]}]'
NO_VENDORS = {"ides": [], "vendors": []}
FOUR_EMPTY = {"ides": [], "vendors": [], "vendor_ids": [], "ide_config_ids": []}

# op, args, face, GraphQL operation, raising, empty result, status message, empty-data message
OPERATIONS = [
    ("get_all_projects", {}, "assets_graphql", "ReadAllProjects", True, None,
     "Project fetch failed with status ", "Project response returned empty data"),
    ("get_all_versions", {"project_id": PROJECT}, "assets_graphql", "ReadProjectVersionsForProject", True, None,
     "Project version fetch failed with status ", "Project version response returned empty data"),
    ("get_all_groups", {}, "ident_graphql", "ReadAllUserGroups", False, [],
     "Group fetch failed with status ", "Group response returned empty data"),
    ("get_all_resource_groups", {}, "assets_graphql", "ReadAllResourceGroups", False, [],
     "Resource group fetch failed with status ", "Resource group response returned empty data"),
    ("get_vendors_filters_list", {}, "ident_graphql", "ReadSupportedVendorIdes", False, NO_VENDORS,
     "Supported filter options fetch failed with status ", None),
    ("get_all_versions_after", {"creation_timestamp": "2024-01-01T00:00:00Z"}, "assets_graphql",
     "ReadProjectVersionsCreatedAfter", False, [],
     "Project versions-after fetch failed with status ", "Project versions-after response returned empty data"),
    ("create_lock", {"resource_id": PROJECT, "service": "SYNC_CLIENT"}, "assets_graphql", "CreateLock", False, None,
     "Lock creation failed with status ", "Create lock response returned empty data"),
    ("delete_lock", {"resource_id": PROJECT}, "assets_graphql", "DeleteLock", False, None,
     "Lock deletion failed with status ", "Delete lock response returned empty data"),
    ("create_project_version", {"project_id": PROJECT, "file_name": "a.zip"}, "assets_graphql",
     "CreateProjectVersion", False, None,
     "Project version creation failed with status ", "Create project version response returned empty data"),
    ("complete_project_version_multipart_upload",
     {"project_id": PROJECT, "version_id": "v", "upload_id": "u", "file_name": "a.zip"}, "assets_graphql",
     "CompleteProjectVersionMultipartUpload", False, False,
     "Project version multipart completion failed with status ", None),
]
OPERATION_IDS = [row[0] for row in OPERATIONS]


def check_failure(record, raising, empty, message):
    if raising:
        assert record["error"] == {"type": "GraphQLRequestError", "message": message}
    else:
        assert "error" not in record and record["result"] == empty
    assert record["last_error"] == message


@pytest.mark.parametrize("op,args,face,operation,raising,empty,status_message,empty_message", OPERATIONS,
                         ids=OPERATION_IDS)
def test_error_status_fails_the_operation(driver, op, args, face, operation, raising, empty, status_message,
                                          empty_message):
    driver.cloud.admin.add_fault(face=face, operation=operation, status=500)
    record = driver.call(op, **args)
    check_failure(record, raising, empty, status_message + "500")
    logged = "GraphQL operation failed: " if raising else status_message + "500"
    assert logged in driver.log_text()


@pytest.mark.parametrize("with_errors", [False, True], ids=["bare", "with_errors"])
@pytest.mark.parametrize("op,args,face,operation,raising,empty,status_message,empty_message", OPERATIONS,
                         ids=OPERATION_IDS)
def test_answer_without_data_fails_the_operation(driver, op, args, face, operation, raising, empty, status_message,
                                                 empty_message, with_errors):
    root = "readTenant" if op == "get_vendors_filters_list" else None
    body = {"data": None if root is None else {root: None}}
    if op == "complete_project_version_multipart_upload":
        body = {"data": {"completeProjectVersionMultipartUpload": None}}
    if with_errors:
        body["errors"] = ERRORS
    driver.cloud.admin.add_fault(face=face, operation=operation, status=200, body=body)
    record = driver.call(op, **args)
    if op == "get_vendors_filters_list":
        assert record["result"] == FOUR_EMPTY and record["last_error"] == ""
    elif op == "complete_project_version_multipart_upload" and not with_errors:
        # Without errors the whole answer explains the failure.
        check_failure(record, False, False, '{"data": {"completeProjectVersionMultipartUpload": null}}')
    else:
        check_failure(record, raising, empty, ERRORS_TEXT if with_errors else empty_message)


@pytest.mark.parametrize("op,args,face,operation,raising,empty,status_message,empty_message", OPERATIONS,
                         ids=OPERATION_IDS)
def test_answer_that_is_not_json_is_a_parse_error(driver, op, args, face, operation, raising, empty, status_message,
                                                  empty_message):
    page = "<html>" + "x" * 5000 + "</html>"
    driver.cloud.admin.add_fault(face=face, operation=operation, status=200, body=page)
    record = driver.call(op, **args)
    assert record["error"]["type"] == "json_error"
    logged = next(line for line in driver.log_text().splitlines() if "GraphQL response:" in line)
    assert '"non_json_body": "<html>' + "x" * 1994 + '"' in logged


@pytest.mark.parametrize("op,project_id,field,expected_field_message,expected_items_message", [
    ("get_all_projects", "", "readAllProjects", "Project response missing readAllProjects data",
     "Project response missing items list"),
    ("get_all_versions", PROJECT, "readProjectVersionsForProject",
     "Project version response missing readProjectVersionsForProject data",
     "Project version response missing items list"),
])
@pytest.mark.parametrize("shape", ["field_missing", "items_missing"])
def test_malformed_payload_raises(driver, op, project_id, field, expected_field_message, expected_items_message,
                                  shape):
    data = {field: None} if shape == "field_missing" else {field: {"items": {"not": "a list"}}}
    operation = field[0].upper() + field[1:]
    driver.cloud.admin.add_fault(face="assets_graphql", operation=operation, status=200, body={"data": data})
    record = driver.call(op, **({"project_id": project_id} if project_id else {}))
    message = expected_field_message if shape == "field_missing" else expected_items_message
    assert record["error"] == {"type": "GraphQLRequestError", "message": message}
    assert "GraphQL operation returned malformed payload" in driver.log_text()


def test_version_items_that_are_not_objects_are_skipped(driver):
    item = {"versionId": "v7", "versionNumber": 7, "projectFile": {"fileSize": "42"}, "projectId": PROJECT}
    for operation, field in [("ReadProjectVersionsForProject", "readProjectVersionsForProject"),
                             ("ReadProjectVersionsCreatedAfter", "readProjectVersionsCreatedAfter")]:
        driver.cloud.admin.add_fault(face="assets_graphql", operation=operation, status=200,
                                     body={"data": {field: {"items": [item, "junk", 5]}}})
    token = driver.issued_token()
    versions, after = (c["result"] for c in driver.run([
        {"op": "get_all_versions", "args": {"project_id": PROJECT}},
        {"op": "get_all_versions_after", "args": {"creation_timestamp": "2024-01-01T00:00:00Z"}}], token=token)["calls"])
    assert [(v["id"], v["version"], v["file_size"], v["file_name"]) for v in versions] == [("v7", "7", 42, "")]
    assert [v["id"] for v in after[0]["versions"]] == ["v7"]
    assert driver.log_text().count("Skipping invalid project version item: 'junk'") == 2
    assert "Skipping invalid project version item: 5" in driver.log_text()


def test_without_token_nothing_is_sent(driver):
    calls = [{"op": op, "args": args} for op, args, *_ in OPERATIONS]
    output = driver.run(calls, password="")
    assert output["constructed"] == {"token_present": False, "last_error": ""}
    records = {record["op"]: record for record in output["calls"]}
    assert records["get_all_projects"]["error"]["message"] == \
        "Project fetch skipped because API URL or token is missing"
    assert records["get_all_versions"]["error"]["message"] == \
        "Project version fetch skipped because API URL, token, or project_id is missing"
    for op, _, _, _, raising, empty, _, _ in OPERATIONS:
        if not raising:
            assert records[op]["result"] == empty and "error" not in records[op], op
    assert driver.cloud.admin.requests() == []
    assert "GraphQL authentication skipped due to missing credentials or api_url" in driver.log_text()


# ---- authorisation failures and login -----------------------------------------------------------------------


def test_rejected_token_is_replaced_by_one_login_and_one_resend(driver):
    old_token = driver.issued_token()
    driver.cloud.admin.revoke(token=old_token)
    output = driver.run([{"op": "get_all_projects"}, {"op": "get_all_versions", "args": {"project_id": PROJECT}}],
                        token=old_token)
    assert [len(c["result"]) for c in output["calls"]] == [6, 3]
    sent = graphql_requests(driver.cloud)
    assert [(r["operation"], r["status"]) for r in sent] == [
        ("ReadAllProjects", 403), ("ReadAllProjects", 200), ("ReadProjectVersionsForProject", 200)]
    assert bearer(sent[0]) == "Bearer " + old_token
    assert bearer(sent[1]) != bearer(sent[0]) and bearer(sent[2]) == bearer(sent[1])
    assert len(graphql_requests(driver.cloud, "public_graphql")) == 1
    text = driver.log_text()
    assert "retrying with fresh token" in text and "operation=authentication_retry" in text
    assert_log_shows_no_secret(driver)


def test_rejected_token_without_password_reports_the_status(driver):
    output = driver.run([{"op": "get_all_projects"}], password="", token="not-a-token")
    assert output["calls"][0]["error"] == {"type": "GraphQLRequestError",
                                           "message": "Project fetch failed with status 401"}
    assert [r["status"] for r in graphql_requests(driver.cloud)] == [401]
    assert graphql_requests(driver.cloud, "public_graphql") == []


def test_refused_login_leaves_no_token(driver):
    output = driver.run([{"op": "get_access_token_present"}], password="wrong")
    assert output["constructed"]["token_present"] is False
    assert output["calls"][0]["result"] is False
    # Two attempts: one at construction, one when the token is asked for.
    assert len(graphql_requests(driver.cloud, "public_graphql")) == 2
    assert "Incorrect username or password." in output["calls"][0]["last_error"]
    assert "GraphQL authentication extracted challenge details" in driver.log_text()
    # A refusal that quotes the request must not carry the password into the log.
    driver.cloud.admin.add_fault(face="public_graphql", status=400,
                                 body="Variable '$input' got invalid value {password: %s}" % DEMO_PASSWORD)
    output = driver.run([])
    assert output["constructed"] == {"token_present": False, "last_error": "Authentication failed with status 400"}
    assert "GraphQL authentication HTTP failure body: Variable '$input'" in driver.log_text()
    assert_log_shows_no_secret(driver)


def test_a_refused_login_nested_thirty_thousand_levels_is_logged_as_text(driver):
    # Read past the nesting bound it stays the text it was, sanitised; walked
    # as JSON it would have overflowed the stack.
    deep = "[" * 30000 + "]" * 30000
    driver.cloud.admin.add_fault(face="public_graphql", status=400, body=deep)
    output = driver.run([])
    assert output["constructed"] == {"token_present": False, "last_error": "Authentication failed with status 400"}
    assert "GraphQL authentication HTTP failure body: [[[" in driver.log_text()


@pytest.mark.parametrize("password", ['quo"te\\back-slash', "p\u00e4ssw\u00f6rt\u20ac"])
def test_refusals_quoting_an_escaped_password_keep_it_out_of_the_log(driver, password):
    # JSON writers escape such a password ("\"", "\\", "\u00e4"), so the echo differs from the typed text.
    echo = {"errors": [{"message": "Variable '$input' got invalid value {password: %s}" % password}]}
    driver.cloud.admin.add_fault(face="public_graphql", status=400, body=echo)
    driver.cloud.admin.add_fault(face="public_graphql", status=200, body=echo)
    output = driver.run([{"op": "get_access_token_present"}], password=password)
    assert output["calls"][0]["result"] is False
    log = driver.log_text()
    assert "GraphQL authentication HTTP failure body: " in log
    assert "GraphQL authentication did not return a token: " in log
    assert "{password: <redacted>}" in log
    for form in {password, json.dumps(password)[1:-1], json.dumps(password, ensure_ascii=False)[1:-1]}:
        assert form not in log, form


def test_unreachable_api_is_a_transport_error_with_tls_diagnostics(driver):
    closed = "https://127.0.0.1:9"
    output = driver.run([{"op": "get_all_projects"}], token="t", api_url=closed)
    assert output["calls"][0]["error"]["type"] == "HttpTransportError"
    assert output["calls"][0]["last_error"] == ""
    assert driver.run([], api_url=closed)["construct_error"]["type"] == "HttpTransportError"
    lines = [line for line in driver.log_text().splitlines() if "TLS runtime diagnostics" in line]
    assert "[graphql_request_failure]" in lines[0] and "[graphql_authentication_failure]" in lines[1]
    assert all('"error_type"' in line and '"session_verify"' in line and "| ERROR" in line for line in lines)


# ---- downloads ----------------------------------------------------------------------------------------------


def test_streamed_body_arrives_in_chunks_of_at_most_one_mebibyte(driver):
    version_id, digest = add_version(driver.cloud, 2 * MIB + MIB // 2)
    url = download_url_of(driver, version_id)
    target = driver.log_dir.parent / "out" / "big.bin"
    stream, content, written = (c["result"] for c in driver.run([
        {"op": "download_stream", "args": {"url": url}},
        {"op": "download_content", "args": {"url": url}},
        {"op": "download_file", "args": {"url": url, "path": str(target)}},
    ], token=driver.issued_token())["calls"])
    assert stream["size"] == 2 * MIB + MIB // 2 and stream["sha256"] == digest
    assert all(0 < size <= MIB for size in stream["chunk_sizes"]) and len(stream["chunk_sizes"]) >= 3
    assert content == {"size": stream["size"], "sha256": digest}
    assert written is True and target.stat().st_size == stream["size"]
    assert all("Authorization" not in r["headers"] for r in driver.cloud.admin.requests(face="storage_get"))
    assert f"Downloaded file to {target}" in driver.log_text()
    assert_log_shows_no_secret(driver)


def test_relative_url_with_token_is_joined_and_sent_with_bearer(driver):
    version_id, _ = add_version(driver.cloud, 1000)
    url = download_url_of(driver, version_id)
    relative = "/" + url.split("/", 3)[3]
    record = driver.call("download_content", url=relative, host="https://storage.sync-emulator.test/", token="tok")
    # Presigned storage refuses a second credential, so the answer is an error status.
    assert record["result"] is None and "error" not in record
    fetched = driver.cloud.admin.requests(face="storage_get")[-1]
    assert fetched["path"] == relative.split("?")[0] and bearer(fetched) == "Bearer tok"
    assert "File download failed with status 400" in driver.log_text()


def test_storage_refusal_gives_no_stream_and_no_login(driver):
    version_id, _ = add_version(driver.cloud, 1000)
    url = download_url_of(driver, version_id)
    driver.cloud.admin.add_fault(face="storage_get", status=403)
    record = driver.call("download_stream", url=url)
    assert record["result"] is None and "error" not in record
    assert "File download failed with status 403" in driver.log_text()
    assert graphql_requests(driver.cloud, "public_graphql") == []


@pytest.mark.parametrize("fault,kind", [
    ({"stall_after_bytes": 300000, "stall_seconds": 0}, "timeout"),
    ({"drop_after_bytes": 300000}, "connection"),
], ids=["stall", "drop"])
def test_interrupted_body_fails_while_iterating(driver, fault, kind):
    version_id, _ = add_version(driver.cloud, 2 * MIB)
    url = download_url_of(driver, version_id)
    driver.cloud.admin.add_fault(face="storage_get", **fault)
    output = driver.run([{"op": "download_stream", "args": {"url": url}}], token=driver.issued_token(),
                        idle_timeout=2)
    record = output["calls"][0]
    assert record["error"]["type"] == "HttpTransportError" and record["error"]["kind"] == kind
    assert record["chunk_sizes"] == [300000]  # what arrived is handed out before the failure
    if kind == "timeout":
        assert 2.0 <= record["elapsed_seconds"] < 6.0


def test_abandoned_stream_closes_its_connection(driver):
    version_id, digest = add_version(driver.cloud, 3 * MIB)
    url = download_url_of(driver, version_id)
    calls = driver.run([
        {"op": "count_tcp_sockets"},
        {"op": "download_stream", "args": {"url": url, "max_chunks": 1}},
        {"op": "count_tcp_sockets"},
        {"op": "download_stream", "args": {"url": url}},
        {"op": "count_tcp_sockets"},
    ], token=driver.issued_token())["calls"]
    before, abandoned, after_abandon, complete, after_complete = (c["result"] for c in calls)
    assert abandoned["abandoned"] is True and len(abandoned["chunk_sizes"]) == 1
    assert after_abandon == before == 0
    # A stream read to its end keeps its connection for the next request.
    assert complete["sha256"] == digest and after_complete == 1


def test_concurrent_downloads_and_queries_share_the_manager(driver):
    version_id, digest = add_version(driver.cloud, MIB + 12345)
    url = download_url_of(driver, version_id)
    record = driver.call("concurrent_mix", url=url, threads=8, rounds=3)
    assert "error" not in record, record
    assert record["result"]["digests"] == [digest] * 24
    assert record["result"]["project_counts"] == [6] * 24
