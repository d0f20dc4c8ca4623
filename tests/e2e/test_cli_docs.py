"""The manual page and the bash completion know every option the program
has, and the manual page renders."""
import pathlib
import re
import subprocess

from conftest import ROOT, program

MAN_PAGE = ROOT / "share" / "man" / "man1" / "sync-cli.1"
COMPLETION = ROOT / "share" / "bash-completion" / "completions" / "sync-cli"


def help_options():
    text = subprocess.run([program("sync-cli"), "--help"], capture_output=True, text=True, check=True).stdout
    return set(re.findall(r"--[a-z][a-z-]*", text)) | {"--check-uninstall-safe"}


def test_completion_offers_every_option():
    words = set(re.findall(r"--[a-z][a-z-]*", COMPLETION.read_text()))
    assert help_options() <= words


def test_man_page_renders_and_documents_every_option():
    rendered = subprocess.run(["man", "-l", "-P", "cat", str(MAN_PAGE)], capture_output=True, text=True,
                              check=True, env={"MANWIDTH": "100", "PATH": "/usr/bin:/bin"}).stdout
    plain = re.sub(r".\x08", "", rendered).replace("\u2010", "-")
    assert "sync-cli - configure and control the local sync client service" in plain
    missing = {option for option in help_options() if option not in plain}
    assert not missing
