"""A cycle over versions already stored on a network share checks them over
one session per project, not one per version: counted by the Samba server
itself, which logs every tree connection it accepts."""
import os

import pytest

import samba_server
from test_sync_cycle import SyncDriver

PROJECTS = 4
# The test command stores 200 versions (each first download opens its own
# session, which takes minutes on a busy machine); SHARE_VERSIONS_PER_PROJECT=250
# gives the full thousand.
VERSIONS_PER_PROJECT = int(os.environ.get("SHARE_VERSIONS_PER_PROJECT", "50"))


def many_versions_project(index):
    project_id = "prj-many-%d" % index
    return project_id, {"project_id": project_id, "name": "Many %d" % index, "vendor_id": "siemens",
                        "ide_config_id": "tia-portal-v17", "group_id": "grp-south", "versions": [
                            {"version_id": "%s-v%d" % (project_id, number), "version_number": number,
                             "creation_timestamp": "2024-01-01T00:00:00.000Z",
                             "file": {"name": "Many.zap17", "text": "version %d of %s" % (number, project_id)}}
                            for number in range(1, VERSIONS_PER_PROJECT + 1)]}


@pytest.fixture
def logging_samba():
    available, reason = samba_server.smbd_available()
    if not available:
        pytest.skip(reason)
    with samba_server.SambaServer(options={"log level": "2"}) as server:
        yield server


def test_a_later_cycle_over_a_thousand_stored_versions_opens_one_session_per_project(stand_in, logging_samba,
                                                                                       tmp_path):
    project_ids = []
    for index in range(PROJECTS):
        project_id, project = many_versions_project(index)
        stand_in.admin.call("POST", "/projects", {"tenant_id": "tenant-acme", "project": project})
        project_ids.append(project_id)
    machine = SyncDriver(stand_in, tmp_path)
    share = (logging_samba, logging_samba.unc("vyn", "many"))

    # Every download still opens a session of its own: slow on a busy machine.
    first = machine.cycle(share=share, selected_project_ids=project_ids, timeout=1200)
    assert first["error"] == "" and first["saved_versions"] == PROJECTS * VERSIONS_PER_PROJECT
    before = logging_samba.tree_connects_logged()

    again = machine.cycle(share=share, selected_project_ids=project_ids)
    assert again["saved_versions"] == 0
    assert again["log"].count("skipped_existing=%d" % VERSIONS_PER_PROJECT) == PROJECTS
    opened = logging_samba.tree_connects_logged() - before
    assert 1 <= opened <= PROJECTS, "%d sessions for %d stored versions" % (opened, PROJECTS * VERSIONS_PER_PROJECT)
