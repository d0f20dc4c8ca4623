"""Writes a stand-in fixture for the catalog bench: the demo's users and
vendors, 20 sites with 9 lines each (200 resource groups) and 5,000 projects
spread over the lines, every 50th locked. Projects carry no versions: the
catalog lists projects, not files.

Usage: catalog_fixture.py <output.json>
"""
import json
import os
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SITES, LINES_PER_SITE, PROJECTS = 20, 9, 5000


def main(output):
    with open(os.path.join(REPO, "tools", "cloud_emulator", "fixtures", "demo.json"), encoding="utf-8") as handle:
        demo = json.load(handle)
    tenant = demo["tenants"][0]
    ides = [(vendor["vendor_id"], ide["ide_config_id"]) for vendor in tenant["vendors"] for ide in vendor["ides"]]
    groups, lines = [], []
    for site in range(SITES):
        site_id = "grp-site-%02d" % site
        children = []
        for line in range(LINES_PER_SITE):
            children.append({"group_id": "%s-line-%d" % (site_id, line), "name": "Line %d" % line,
                             "group_type": "LINE"})
        lines.extend(child["group_id"] for child in children)
        groups.append({"group_id": site_id, "name": "Site %02d" % site, "group_type": "SITE", "sub_groups": children})
    projects, locks = [], []
    for index in range(PROJECTS):
        vendor_id, ide_config_id = ides[index % len(ides)]
        project_id = "prj-%05d" % index
        projects.append({"project_id": project_id, "name": "Project %05d" % (PROJECTS - index),
                         "vendor_id": vendor_id, "ide_config_id": ide_config_id,
                         "group_id": lines[index % len(lines)], "versions": []})
        if index % 50 == 0:
            locks.append({"project_id": project_id, "service": "WEB_EDITOR", "message": "bench lock",
                          "user_id": "user-colleague"})
    tenant.update({"resource_groups": groups, "projects": projects})
    fixture = {"cognito": demo["cognito"], "tenants": [tenant], "users": demo["users"], "locks": locks}
    with open(output, "w", encoding="utf-8") as handle:
        json.dump(fixture, handle)


if __name__ == "__main__":
    main(sys.argv[1])
