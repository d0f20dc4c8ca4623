"""The Debian package as an administrator gets it: built with `cpack -G DEB`
from the build folder (already built: cpack only installs and packs),
checked by lintian, unpacked to look at files and modes, and its systemd
unit checked by systemd-analyze."""
import pathlib
import re
import shutil
import stat
import subprocess

import pytest

from conftest import BUILD_DIR, ROOT

UNIT = ROOT / "packaging" / "systemd" / "sync-service.service"


def need(tool):
    if shutil.which(tool) is None:
        pytest.skip(f"{tool} is not installed (scripts/packages/packaging.txt lists it)")


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    need("cpack")
    need("dpkg-deb")
    out = tmp_path_factory.mktemp("package")
    done = subprocess.run(["cpack", "-G", "DEB", "-B", str(out)], cwd=BUILD_DIR, capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    (deb,) = out.glob("sync-client_*_amd64.deb")
    return deb


@pytest.fixture(scope="module")
def unpacked(package, tmp_path_factory):
    root = tmp_path_factory.mktemp("root")
    subprocess.run(["dpkg-deb", "-x", str(package), str(root)], check=True)
    return root


def test_lintian_finds_no_errors_and_no_missing_hardening(package):
    need("lintian")
    done = subprocess.run(["lintian", "-I", str(package)], capture_output=True, text=True, timeout=600)
    errors = [line for line in done.stdout.splitlines() if line.startswith("E:")]
    hardening = [line for line in done.stdout.splitlines() if "hardening-" in line]
    assert not errors and not hardening, done.stdout


def test_the_package_holds_every_file_with_its_mode(package, unpacked):
    expected = {
        "usr/bin/sync-service": 0o755,
        "usr/bin/sync-cli": 0o755,
        "usr/bin/sync-log-tool": 0o755,
        "usr/share/man/man1/sync-cli.1.gz": 0o644,
        "usr/share/man/man1/sync-log-tool.1.gz": 0o644,
        "usr/share/man/man8/sync-service.8.gz": 0o644,
        "usr/share/bash-completion/completions/sync-cli": 0o644,
        "usr/lib/systemd/system/sync-service.service": 0o644,
        "usr/lib/sysusers.d/sync-client.conf": 0o644,
        "usr/share/doc/sync-client/copyright": 0o644,
    }
    for path, mode in expected.items():
        file = unpacked / path
        assert file.is_file(), path
        assert stat.S_IMODE(file.stat().st_mode) == mode, (path, oct(file.stat().st_mode))
    assert (unpacked / "etc" / "sync-client").is_dir()  # the default settings folder
    installed = subprocess.run(["dpkg-deb", "-f", str(package), "Depends"], capture_output=True, text=True)
    assert "libc6" in installed.stdout  # found by dpkg-shlibdeps
    assert "ca-certificates" in installed.stdout  # the trust store the cloud is verified against
    # The packed programs run.
    done = subprocess.run([str(unpacked / "usr/bin/sync-cli"), "--help"], capture_output=True, text=True)
    assert done.returncode == 0 and "--sign-in" in done.stdout


def test_systemd_accepts_the_unit(tmp_path, unpacked):
    need("systemd-analyze")
    # The unit as installed, its program pointed at the unpacked binary; the
    # manual page it names is checked above, not through the machine's man.
    unit = tmp_path / "sync-service.service"
    text = (unpacked / "usr/lib/systemd/system/sync-service.service").read_text()
    assert "ExecStart=/usr/bin/sync-service\n" in text
    unit.write_text(text.replace("ExecStart=/usr/bin/sync-service", f"ExecStart={unpacked}/usr/bin/sync-service"))
    done = subprocess.run(["systemd-analyze", "verify", "--man=no", str(unit)], capture_output=True, text=True,
                          timeout=120)
    # Unknown or misspelt settings are only warnings: any output counts.
    assert (done.returncode, done.stdout + done.stderr) == (0, ""), done.stderr


@pytest.fixture()
def installed_unit(tmp_path, unpacked):
    # The unit as installed, its program pointed at the unpacked binary.
    unit = tmp_path / "sync-service.service"
    text = (unpacked / "usr/lib/systemd/system/sync-service.service").read_text()
    unit.write_text(text.replace("ExecStart=/usr/bin/sync-service", f"ExecStart={unpacked}/usr/bin/sync-service"))
    return unit


def test_the_unit_runs_unprivileged_within_its_exposure_bound(installed_unit):
    need("systemd-analyze")
    text = installed_unit.read_text()
    for setting in ["User=sync-client\n", "CapabilityBoundingSet=\n", "RestartPreventExitStatus=78\n"]:
        assert setting in text, setting
    done = subprocess.run(["systemd-analyze", "security", "--offline=true", str(installed_unit)],
                          capture_output=True, text=True, timeout=120)
    match = re.search(r"Overall exposure level for sync-service.service: ([0-9.]+)", done.stdout)
    assert match, done.stdout + done.stderr
    assert float(match.group(1)) <= 2.5, done.stdout



def test_manual_pages_render_and_name_only_pages_that_exist(unpacked):
    # A SEE ALSO naming one of our pages the package does not hold was the
    # fault this guards against; other systems' pages are not ours to check.
    ours = {"sync-service", "sync-cli", "sync-log-tool"}
    pages = sorted((unpacked / "usr/share/man").glob("man*/*.gz"))
    held = {page.name[:-len(".gz")] for page in pages}
    assert {"sync-service.8", "sync-cli.1", "sync-log-tool.1"} <= held
    for page in pages:
        done = subprocess.run(["man", "--warnings", "-l", "-P", "cat", str(page)], capture_output=True, text=True,
                              env={"MANWIDTH": "100", "PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"})
        assert done.returncode == 0 and not done.stderr, (page.name, done.stderr)
        plain = re.sub(r".\x08", "", done.stdout).replace("\u2010", "-")
        see_also = plain.split("SEE ALSO", 1)[-1]
        named = {f"{name}.{section}" for name, section in re.findall(r"([a-z-]+)\((\d)\)", see_also) if name in ours}
        assert named <= held, (page.name, named - held)
    service_page = subprocess.run(["man", "-l", "-P", "cat", str(unpacked / "usr/share/man/man8/sync-service.8.gz")],
                                  capture_output=True, text=True, env={"MANWIDTH": "200", "PATH": "/usr/bin:/bin"})
    assert "RestartPreventExitStatus=78" in re.sub(r".\x08", "", service_page.stdout)
