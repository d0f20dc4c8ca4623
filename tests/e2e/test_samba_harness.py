"""The private Samba server the SMB tests run against: it serves the test user
with the right password only, and its shares are folders of this machine."""
import subprocess


def smbclient(samba, password, command, tmp_path):
    auth = tmp_path / "auth"
    auth.write_text(f"username = {samba.user}\npassword = {password}\n")
    return subprocess.run(["smbclient", "-s", "/dev/null", "-p", str(samba.port), f"//{samba.host}/vyn",
                           "-A", str(auth), "-c", command], capture_output=True, text=True, cwd=tmp_path)


def test_serves_the_test_user_only(samba, tmp_path):
    (tmp_path / "hello.txt").write_text("hello")
    stored = smbclient(samba, samba.password, "mkdir harness; put hello.txt harness/hello.txt", tmp_path)
    assert stored.returncode == 0, stored.stdout + stored.stderr
    assert (samba.share_dir("vyn") / "harness" / "hello.txt").read_text() == "hello"

    refused = smbclient(samba, "wrong", "ls", tmp_path)
    assert refused.returncode != 0
    assert "NT_STATUS_LOGON_FAILURE" in refused.stdout + refused.stderr
