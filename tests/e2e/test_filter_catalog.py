"""The filter catalog against the cloud stand-in's demo account: what a front
end is offered fresh from the cloud, and the same catalog from the cache once
the cloud is gone or after the cache was cleared.

The project manager is driven by the test-only program `catalog_driver`
(see tests/drivers/catalog_driver.cpp)."""
import json
import os
import subprocess

from conftest import program
from tools.cloud_emulator.testing import emulator_process

DEMO_USER = "demo@example.com"
DEMO_PASSWORD = "Demo-Passw0rd!"


def run_views(home, env, api_url, views, signed_in=True):
    username, password = (DEMO_USER, DEMO_PASSWORD) if signed_in else ("", "")
    script = {"home": str(home), "manager": {"api_url": api_url, "username": username, "password": password},
              "views": views}
    done = subprocess.run([program("catalog_driver")], input=json.dumps(script), capture_output=True, text=True,
                          timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)["results"]


def ids(entries):
    return [entry["id"] for entry in entries]


def test_fresh_catalog_lists_the_account_and_the_cache_serves_it_offline(tmp_path):
    home = tmp_path / "home"
    with emulator_process("--fixture", "demo") as cloud:
        env = dict(os.environ, **cloud.env)
        api_url = cloud.env["SYNC_CLIENT_API_URL"]
        fresh, cached_online = run_views(home, env, api_url, ["fresh", "cached"])

    assert [entry["name"] for entry in fresh["vendor_filters"]] == ["Beckhoff", "CODESYS", "Siemens"]
    assert ids(fresh["ide_filters"]) == ["codesys-v3.5-sp19", "tia-portal-v17", "tia-portal-v18", "twincat-3.1"]
    projects = fresh["project_filters"]
    names = [project["name"] for project in projects]
    assert names == sorted(names) and len(names) == 6
    by_id = {project["id"]: project for project in projects}
    assert by_id["prj-packaging-line"]["lock"]["service"] == "WEB_EDITOR"
    assert [project["id"] for project in projects if "lock" in project] == ["prj-packaging-line"]
    assert by_id["prj-press-control"]["vendor_name"] == "Siemens"
    assert by_id["prj-press-control"]["ide_name"] == "TIA Portal V18"
    groups = fresh["group_filters"]
    assert [group["name"] for group in groups] == ["Plant North", "Plant South"]
    assert [child["id"] for child in groups[0]["children"]] == ["grp-north-line1", "grp-north-line2"]
    assert groups[0]["children"][0]["full_paths"] == ["/Plant North/Line 1"]

    # The stand-in is gone and nobody is signed in: the cache answers with what
    # the fresh catalog stored.
    offline = run_views(home, dict(os.environ), api_url, ["cached"], signed_in=False)[0]
    assert offline == cached_online
    assert offline["vendor_filters"] == fresh["vendor_filters"]
    assert offline["ide_filters"] == fresh["ide_filters"]
    assert ids(offline["project_filters"]) == ids(projects)
    assert offline["group_filters"][0]["children"][1]["name"] == "Line 2"


def test_a_cleared_cache_is_empty_until_the_next_fresh_catalog(tmp_path, stand_in):
    env = dict(os.environ, **stand_in.env)
    results = run_views(tmp_path / "home", env, stand_in.env["SYNC_CLIENT_API_URL"],
                        ["fresh", "clear", "cached", "fresh", "cached"])
    empty = {"ide_filters": [], "vendor_filters": [], "project_filters": [], "group_filters": []}
    assert results[2] == empty
    assert len(results[4]["project_filters"]) == 6
    assert len(results[4]["group_filters"]) == 2
