"""Checkout, check-in, open path and discard as a user drives them: sync-cli
against the real sync-service, which works with the stand-in."""
import json
import pathlib

from cli_support import run_cli
from test_project_checkout import PALLETIZER, cloud_lock, cloud_project, files_below, zip_entries
from signed_in_service import cloud, running  # noqa: F401 (fixtures)


def cli_json(machine, *arguments):
    done = run_cli(machine.home, "--json", *arguments)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_checkout_edit_and_checkin_through_the_command_line(running):
    checkout = cli_json(running, "--lock-project", PALLETIZER, "--lock-message", "editing")["project_checkout"]
    sandbox = pathlib.Path(checkout["checkout"]["sandbox_root"])
    assert cloud_lock(running.cloud, PALLETIZER)["service"] == "SYNC_CLIENT"
    assert [c["project_id"] for c in cli_json(running, "--show-checkouts")["checkouts"]] == [PALLETIZER]
    opened = cli_json(running, "--open-path-project", PALLETIZER)["open_path"]
    assert str(sandbox) in json.dumps(opened)

    main_pou = sandbox / "Palletizer_Cell" / "PLC" / "POUs" / "MAIN.TcPOU"
    main_pou.write_bytes(b"PROGRAM MAIN\n(* changed through sync-cli *)\nEND_PROGRAM\n")
    expected = files_below(sandbox)
    result = cli_json(running, "--checkin-project", PALLETIZER, "--checkin-message", "Fix from the CLI")
    upload = result["project_checkin"]["upload"]
    new_version = cloud_project(running.cloud, PALLETIZER)["versions"][-1]
    assert (new_version["version_id"], new_version["source"], new_version["commit_message"]) == (
        upload["version_id"], "LOCAL_CLIENT", "Fix from the CLI")
    assert zip_entries(running.cloud.admin.version_content(upload["version_id"])) == expected
    assert cloud_lock(running.cloud, PALLETIZER) is None and not sandbox.exists()
    assert cli_json(running, "--show-checkouts")["checkouts"] == []


def test_discard_releases_the_lock_and_removes_the_sandbox(running):
    checkout = cli_json(running, "--lock-project", PALLETIZER)["project_checkout"]
    sandbox = pathlib.Path(checkout["checkout"]["sandbox_root"])
    cli_json(running, "--discard-checkout", PALLETIZER)
    assert cloud_lock(running.cloud, PALLETIZER) is None and not sandbox.exists()


def test_a_refused_checkout_reaches_the_user_with_exit_one(running):
    done = run_cli(running.home, "--lock-project", "prj-packaging-line")  # held by another service
    assert done.returncode == 1
    assert done.stdout == "" and done.stderr.strip()


def test_the_first_line_of_each_answer_says_what_was_done(running):
    checkout = cli_json(running, "--lock-project", PALLETIZER)["project_checkout"]
    sandbox = pathlib.Path(checkout["checkout"]["sandbox_root"])
    (sandbox / "Palletizer_Cell.sln").write_text("changed")
    running.cloud.admin.add_fault(face="assets_graphql", operation="CompleteProjectVersionMultipartUpload",
                                  status=200, body={"data": {"completeProjectVersionMultipartUpload": False}})
    incomplete = run_cli(running.home, "--checkin-project", PALLETIZER)
    # The new version does not exist: not a success, and the edit is kept.
    assert incomplete.returncode == 1
    assert incomplete.stdout == ""
    assert "Nothing was checked in" in incomplete.stderr
    assert (sandbox / "Palletizer_Cell.sln").read_text() == "changed"

    discarded = run_cli(running.home, "--discard-checkout", PALLETIZER)
    assert discarded.returncode == 0, discarded.stderr
    assert discarded.stdout.startswith("Checkout discarded.")
    nothing = run_cli(running.home, "--discard-checkout", PALLETIZER)  # no checkout and no lock left
    assert nothing.returncode == 0, nothing.stderr
    assert nothing.stdout.startswith("No local checkout to discard")
    assert run_cli(running.home, "--show-checkouts").stdout.startswith("No active checkouts.\n")
