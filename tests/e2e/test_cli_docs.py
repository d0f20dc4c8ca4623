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


def command_words():
    text = subprocess.run([program("sync-cli"), "help"], capture_output=True, text=True, check=True).stdout
    return re.findall(r"^  ([a-z-]+) ", text, re.M)


def completions(*words, env=None):
    """What bash offers after `words` (the last one being completed)."""
    script = (f"source {COMPLETION}; COMP_WORDS=({' '.join(repr(w) for w in words)}); "
              f"COMP_CWORD={len(words) - 1}; _sync_cli; printf '%s\\n' \"${{COMPREPLY[@]}}\"")
    done = subprocess.run(["bash", "--norc", "-c", script], capture_output=True, text=True, env=env, timeout=60)
    return set(done.stdout.split())


def test_completion_knows_the_commands_and_each_commands_options():
    commands = command_words()
    assert "status" in commands and "doctor" in commands
    assert completions(program("sync-cli"), "") >= set(commands)
    assert completions(program("sync-cli"), "che") == {"checkout", "checkin", "checkouts"}
    for command in commands:
        text = subprocess.run([program("sync-cli"), command, "--help"], capture_output=True, text=True,
                              check=True).stdout
        offered = completions(program("sync-cli"), command, "--")
        assert set(re.findall(r"--[a-z][a-z-]*", text)) <= offered, command


def test_man_page_documents_every_command():
    rendered = subprocess.run(["man", "-l", "-P", "cat", str(MAN_PAGE)], capture_output=True, text=True,
                              check=True, env={"MANWIDTH": "100", "PATH": "/usr/bin:/bin"}).stdout
    plain = re.sub(r".\x08", "", rendered).replace("\u2010", "-")
    commands = plain[plain.index("COMMANDS"):plain.index("OPTIONS\n")]
    assert {command for command in command_words() if not re.search(rf"^       {command}\b", commands, re.M)} == set()
    for code in ("3", "4", "5"):
        assert re.search(rf"^       {code} +\S", plain, re.M), code
