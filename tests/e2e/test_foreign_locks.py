"""A lock this client does not hold, as a user meets it through sync-cli and
the real sync-service: a colleague's lock under the same service, or the
same user's lock from another machine, made through the stand-in's admin
interface. Neither is taken over or deleted, and nothing local is left
behind or thrown away."""
import json
import pathlib

import pytest

from cli_support import run_cli
from test_checkout_through_cli import cli_json
from test_project_checkout import PALLETIZER, Machine, OperationFailed, cloud_lock
from signed_in_service import cloud, running  # noqa: F401 (fixtures)

COLLEAGUE = "user-colleague"


def demo_user_id(cloud):
    return next(u["user_id"] for u in cloud.admin.state()["users"] if u["email"] == "demo@example.com")


def lock_as(cloud, user_id, message):
    return cloud.admin.call("POST", "/locks", {"project_id": PALLETIZER, "service": "SYNC_CLIENT",
                                               "user_id": user_id, "message": message})["lock"]


def checkouts(machine):
    return cli_json(machine, "--show-checkouts")["checkouts"]


@pytest.mark.parametrize("holder, named", [
    ("colleague", "SYNC_CLIENT for user %s (colleague's edit)" % COLLEAGUE),
    ("me elsewhere", "SYNC_CLIENT for you (%s) on another machine or in another session (colleague's edit)"),
])
def test_a_lock_held_elsewhere_refuses_checkout_and_survives_discard_and_unlock(running, holder, named):
    user_id = COLLEAGUE if holder == "colleague" else demo_user_id(running.cloud)
    named = named.replace("%s", user_id)
    foreign = lock_as(running.cloud, user_id, "colleague's edit")

    checkout = run_cli(running.home, "--lock-project", PALLETIZER)
    assert checkout.returncode == 1 and checkout.stdout == ""
    assert checkout.stderr.strip() == "Project is already locked by " + named
    assert checkouts(running) == []
    sandboxes = running.home.data_dir / "checkouts"
    assert not sandboxes.exists() or [p for p in sandboxes.rglob("*") if p.is_file()] == []

    for refused_command, shown in ((["--discard-checkout", PALLETIZER], "Checkout kept.\n"),
                                   (["--unlock-project", PALLETIZER], "")):
        done = run_cli(running.home, *refused_command)
        assert done.returncode == 1, refused_command
        assert done.stdout.startswith(shown) and not done.stdout.startswith("Checkout discarded")
        assert "The project's lock is held by " + named + ", not by this client" in done.stderr
    assert cloud_lock(running.cloud, PALLETIZER) == foreign


def test_discard_keeps_the_checkout_when_a_colleague_holds_the_lock_now(running):
    checkout = cli_json(running, "--lock-project", PALLETIZER, "--lock-message", "mine")["project_checkout"]
    sandbox = pathlib.Path(checkout["checkout"]["sandbox_root"])
    (sandbox / "notes.txt").write_text("unsaved work\n")
    # Our lock is released in the cloud behind our back and a colleague takes the project.
    running.cloud.admin.call("DELETE", "/locks/%s" % PALLETIZER)
    foreign = lock_as(running.cloud, COLLEAGUE, "taken over")

    done = run_cli(running.home, "--json", "--discard-checkout", PALLETIZER)

    assert done.returncode == 1
    answer = json.loads(done.stdout)["discard_checkout"]
    assert (answer["discarded"], answer["unlocked"]) == (False, False)
    assert (answer["lock"]["ownerId"], answer["lock"]["creationTimestamp"]) == (COLLEAGUE, foreign["creationTimestamp"])
    assert COLLEAGUE in done.stderr and "The local checkout was kept." in done.stderr
    assert cloud_lock(running.cloud, PALLETIZER) == foreign
    assert (sandbox / "notes.txt").read_text() == "unsaved work\n"
    assert [c["project_id"] for c in checkouts(running)] == [PALLETIZER]


def test_two_machines_of_one_user_each_keep_to_their_own_lock(stand_in, tmp_path):
    """Two service homes signed in as the same user: what one locked, the
    other can neither use nor release; the first, in later runs of its own,
    still can."""
    here, there = Machine(stand_in, tmp_path / "here"), Machine(stand_in, tmp_path / "there")
    lock = here.one("lock", project_id=PALLETIZER, message="plain lock here")["lock"]

    for op in ("checkout", "lock", "unlock"):
        with pytest.raises(OperationFailed, match="for you .* on another machine or in another session"):
            there.one(op, project_id=PALLETIZER)
    refused = there.one("discard", project_id=PALLETIZER)
    assert (refused["unlocked"], refused["discarded"]) == (False, False)
    assert cloud_lock(stand_in, PALLETIZER)["creationTimestamp"] == lock["creationTimestamp"]

    checkout = here.one("checkout", project_id=PALLETIZER)
    assert checkout["lock"]["creationTimestamp"] == lock["creationTimestamp"]
    with pytest.raises(OperationFailed, match="on another machine"):
        there.one("unlock", project_id=PALLETIZER)
    assert here.one("discard", project_id=PALLETIZER)["discarded"] is True
    assert cloud_lock(stand_in, PALLETIZER) is None
