"""The filter catalog and the sync selection through the control interface:
curl against the real sync-service, which syncs from the stand-in."""
import json

from test_control_server import curl
from signed_in_service import cloud, running  # noqa: F401 (fixtures)
from test_service_sync import CONVEYOR, PRESS, SYNC_RETURNED, wait_until


def sync_and_wait(machine):
    before = machine.home.log_text().count(SYNC_RETURNED)
    assert curl("/sync-now", machine.token, "POST")[0] == 202
    wait_until(lambda: machine.home.log_text().count(SYNC_RETURNED) > before, timeout=60, what="the sync")


def test_a_saved_selection_reads_back_cleaned_and_drives_the_next_sync(running):
    sent = {"selected_project_ids": [f" {PRESS} ", "", PRESS, "  "], "active_filter": "projects"}
    status, stored = curl("/history/selected-filters", running.token, "PUT", json.dumps(sent))
    assert status == 200
    assert stored["selected_project_ids"] == [PRESS]
    assert stored["sync_all_projects"] is False
    assert curl("/history/selected-filters", running.token) == (200, stored)
    sync_and_wait(running)
    assert {row[0] for row in running.stored_rows()} == {PRESS}

    status, stored = curl("/history/selected-filters", running.token, "PUT", json.dumps({"sync_all_projects": 1}))
    assert status == 200 and stored["sync_all_projects"] is True
    sync_and_wait(running)
    assert {CONVEYOR, PRESS} <= {row[0] for row in running.stored_rows()}


def test_favourites_and_version_policy_round_trip(running):
    token = running.token
    assert curl("/history/favorite-projects", token, "PUT", "{}") == (
        400, {"error": "favorite_project_ids is required"})
    assert curl("/history/favorite-projects", token, "PUT", '{"favorite_project_ids": "x"}') == (
        400, {"error": "favorite_project_ids must be a list"})
    status, favourites = curl("/history/favorite-projects", token, "PUT",
                              json.dumps({"favorite_project_ids": [PRESS, PRESS, " "]}))
    assert (status, favourites) == (200, {"favorite_project_ids": [PRESS]})
    assert curl("/history/favorite-projects", token) == (200, favourites)

    policy = {"version_policy": "last_n", "last_n_versions": 0, "delete_older_versions": "yes"}
    status, stored = curl("/history/version-policy", token, "PUT", json.dumps(policy))
    assert status == 200
    assert (stored["version_policy"], stored["delete_older_versions"]) == ("last_n", True)
    assert curl("/history/version-policy", token) == (200, stored)


def test_the_fresh_catalog_is_cached_for_offline_use(running):
    status, fresh = curl("/history/filter-catalog", running.token)
    assert status == 200
    assert fresh["ide_filters"] and fresh["vendor_filters"] and fresh["group_filters"]
    names = [project["name"] for project in fresh["project_filters"]]
    assert names == sorted(names) and len(names) == 6
    assert [project["id"] for project in fresh["project_filters"] if "lock" in project] == ["prj-packaging-line"]
    status, cached = curl("/history/filter-catalog/cache", running.token)
    assert status == 200
    assert (cached["vendor_filters"], cached["ide_filters"]) == (fresh["vendor_filters"], fresh["ide_filters"])
    assert [p["id"] for p in cached["project_filters"]] == [p["id"] for p in fresh["project_filters"]]
