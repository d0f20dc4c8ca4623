"""The GraphQL faces: bearer checks, refusals of malformed documents, the catalog queries."""
import json
import time

import pytest

from . import documents
from .clients import ASSETS, IDENTITY, PUBLIC, graphql, http, jwt_claims


def test_bearer_token_is_checked_before_anything_runs(emulator, demo_token):
    emulator.admin.settings(id_token_lifetime_seconds=1)
    expiring = emulator.admin.issue_tokens("demo@example.com")["id_token"]
    revoked = emulator.admin.issue_tokens("demo@example.com")["id_token"]
    emulator.admin.revoke(token=revoked)
    access_token = emulator.admin.issue_tokens("demo@example.com")["access_token"]
    time.sleep(1.1)
    cases = [("", 401), ("not-a-jwt", 401), (demo_token[:-4] + "AAAA", 401), (access_token, 401),
             (expiring, 401), (revoked, 403), (demo_token, 200)]
    for token, expected in cases:
        for endpoint, query in ((ASSETS, documents.PROJECTS), (IDENTITY, documents.VENDORS)):
            status, body = graphql(emulator, endpoint, query, token=token)
            assert status == expected, (token[:20], endpoint, body)
            if expected != 200:
                assert "data" not in body


def test_raw_token_without_bearer_scheme_is_refused(emulator, demo_token):
    status, _, _ = http(emulator, "POST", ASSETS, b'{"query": "{ readAllProjects { itemCount } }"}',
                        {"Authorization": demo_token})
    assert status == 401


@pytest.mark.parametrize("endpoint, body, code", [
    (ASSETS, b"not json", "BAD_REQUEST"),
    (ASSETS, b'{"variables": {}}', "BAD_REQUEST"),
    (ASSETS, b'{"query": "{ readAllProjects { items { projectId } }", "variables": {}}', "GRAPHQL_PARSE_FAILED"),
    (ASSETS, b'{"query": "{ readAllProjects { items { noSuchField } } }"}', "GRAPHQL_VALIDATION_FAILED"),
    (ASSETS, b'{"query": "{ readTenant { name } }"}', "GRAPHQL_VALIDATION_FAILED"),  # identity field
    (IDENTITY, b'{"query": "{ readAllProjects { itemCount } }"}', "GRAPHQL_VALIDATION_FAILED"),
    (ASSETS, b'{"query": "query Q($p: Int!) { readProjectVersionsForProject(projectId: $p) { itemCount } }",'
             b' "variables": {"p": 1}}', "GRAPHQL_VALIDATION_FAILED"),
    (ASSETS, b'{"query": "query Q($p: String!) { readProjectVersionsForProject(projectId: $p) { itemCount } }",'
             b' "variables": {}}', "BAD_USER_INPUT"),
    (ASSETS, b'{"query": "query Q($t: DateTime!) { readProjectVersionsCreatedAfter(creationTimestamp: $t) '
             b'{ itemCount } }", "variables": {"t": "yesterday"}}', "BAD_USER_INPUT"),
])
def test_malformed_requests_are_refused_with_400_and_an_errors_list(emulator, demo_token, endpoint, body, code):
    status, _, raw = http(emulator, "POST", endpoint, body, {"Authorization": "Bearer " + demo_token})
    payload = json.loads(raw)
    assert status == 400
    assert "data" not in payload
    assert payload["errors"][0]["message"]
    assert payload["errors"][0]["extensions"]["code"] == code


def test_projects_listing_and_update_filter(emulator, demo_token):
    status, body = graphql(emulator, ASSETS, documents.PROJECTS, token=demo_token)
    items = body["data"]["readAllProjects"]["items"]
    assert status == 200 and body["data"]["readAllProjects"]["itemCount"] == len(items) == 6
    by_id = {item["projectId"]: item for item in items}
    assert by_id["prj-palletizer-cell"]["vendorId"] == "beckhoff"
    assert by_id["prj-palletizer-cell"]["lock"] is None
    assert by_id["prj-packaging-line"]["lock"]["service"] == "WEB_EDITOR"
    assert "prj-beta-robot-cell" not in by_id  # another tenant's project
    _, newer = graphql(emulator, ASSETS, documents.PROJECTS,
                       {"filter": {"updateTimestamp": {"gt": "2024-06-01T00:00:00.000Z"}}}, demo_token)
    assert {i["projectId"] for i in newer["data"]["readAllProjects"]["items"]} == \
        {"prj-conveyor-line1", "prj-palletizer-cell"}


def test_versions_with_empty_lower_bound_list_everything(emulator, demo_token):
    query = documents.VERSIONS
    _, everything = graphql(emulator, ASSETS, query, {"projectId": "prj-conveyor-line1",
                                                      "filter": {"creationTimestamp": {"gt": ""}}}, demo_token)
    _, unfiltered = graphql(emulator, ASSETS, query, {"projectId": "prj-conveyor-line1"}, demo_token)
    _, later = graphql(emulator, ASSETS, query, {"projectId": "prj-conveyor-line1", "filter": {
        "creationTimestamp": {"gt": "2024-05-04T09:15:00.000Z"}}}, demo_token)
    items = everything["data"]["readProjectVersionsForProject"]["items"]
    assert items == unfiltered["data"]["readProjectVersionsForProject"]["items"]
    assert [i["versionNumber"] for i in items] == [1, 2, 3]
    assert items[0]["projectFile"]["fileName"] == "Conveyor_Line1.zap17"
    assert items[0]["projectFile"]["fileExtension"] == ".zap17"
    assert items[0]["projectFile"]["fileSize"] > 0
    assert "X-Amz-Signature=" in items[0]["downloadUrl"]
    assert [i["versionNumber"] for i in later["data"]["readProjectVersionsForProject"]["items"]] == [3]


def test_versions_of_an_unknown_or_foreign_project_answer_an_error_with_path(emulator, demo_token):
    for project_id in ("no-such-project", "prj-beta-robot-cell"):
        status, body = graphql(emulator, ASSETS, documents.VERSIONS, {"projectId": project_id}, demo_token)
        assert status == 200
        assert body["data"] == {"readProjectVersionsForProject": None}
        assert body["errors"][0]["path"] == ["readProjectVersionsForProject"]
        assert body["errors"][0]["extensions"]["code"] == "NOT_FOUND"


def test_versions_created_after_span_projects(emulator, demo_token):
    _, body = graphql(emulator, ASSETS, documents.VERSIONS_AFTER,
                      {"creationTimestamp": "2024-06-01T00:00:00Z"}, demo_token)
    items = body["data"]["readProjectVersionsCreatedAfter"]["items"]
    assert {(i["projectId"], i["versionNumber"]) for i in items} == \
        {("prj-conveyor-line1", 3), ("prj-palletizer-cell", 3)}
    assert all(i["vendorId"] and i["ideConfigId"] for i in items)


def _depth(group) -> int:
    children = (group.get("subGroups") or {}).get("items") or []
    return 1 + max((_depth(child) for child in children), default=0)


def test_group_queries_nest_and_page(emulator, demo_token):
    _, body = graphql(emulator, ASSETS, documents.RESOURCE_GROUPS,
                      {"pagination": {"page": 1, "pageSize": 1000}, "isRoot": True}, demo_token)
    page = body["data"]["readAllResourceGroups"]
    assert (page["pages"], page["itemCount"]) == (1, 2)
    north = page["items"][0]
    assert north["fullPath"] == "/Plant North" and _depth(north) == 2
    line = north["subGroups"]["items"][0]
    assert (line["parentGroupId"], line["fullPaths"]) == ("grp-north", ["/Plant North/Line 1"])
    _, second = graphql(emulator, ASSETS, documents.RESOURCE_GROUPS,
                        {"pagination": {"page": 2, "pageSize": 1}, "isRoot": True}, demo_token)
    assert [g["name"] for g in second["data"]["readAllResourceGroups"]["items"]] == ["Plant South"]
    _, users = graphql(emulator, IDENTITY, documents.USER_GROUPS, {"pagination": {"page": 1, "pageSize": 1000}},
                       demo_token)
    engineers = users["data"]["readAllUserGroups"]["items"][0]
    assert engineers["subGroups"]["items"][0]["name"] == "Controls"
    assert "fullPath" not in engineers


def test_vendors_of_the_callers_tenant(emulator, demo_token):
    _, body = graphql(emulator, IDENTITY, documents.VENDORS, token=demo_token)
    vendors = body["data"]["readTenant"]["vendors"]
    assert [v["vendorId"] for v in vendors] == ["siemens", "beckhoff", "codesys"]
    assert vendors[0]["ides"][1] == {"name": "TIA Portal V18", "ideConfigId": "tia-portal-v18"}
    beta = emulator.admin.issue_tokens("beta@example.com")["id_token"]
    _, other = graphql(emulator, IDENTITY, documents.VENDORS, token=beta)
    assert [v["vendorId"] for v in other["data"]["readTenant"]["vendors"]] == ["beckhoff"]


def test_login_mutation(emulator):
    status, ok = graphql(emulator, PUBLIC, documents.LOGIN,
                         {"input": {"username": "demo@example.com", "password": "Demo-Passw0rd!"}})
    token = ok["data"]["loginUser"]["idToken"]
    assert status == 200 and jwt_claims(token)["custom:tenantId"] == "tenant-acme"
    assert graphql(emulator, ASSETS, documents.PROJECTS, token=token)[0] == 200
    _, wrong = graphql(emulator, PUBLIC, documents.LOGIN,
                       {"input": {"username": "demo@example.com", "password": "wrong"}})
    assert wrong["data"] == {"loginUser": None}
    assert wrong["errors"][0]["message"] == "Incorrect username or password."
    assert wrong["errors"][0]["path"] == ["loginUser"]
    _, mfa = graphql(emulator, PUBLIC, "mutation LoginUser($input: LoginUserInput!) "
                     "{ loginUser(input: $input) { idToken challengeName } }",
                     {"input": {"username": "mfa@example.com", "password": "Mfa-Passw0rd!"}})
    assert mfa["data"]["loginUser"] == {"idToken": None, "challengeName": "SOFTWARE_TOKEN_MFA"}
