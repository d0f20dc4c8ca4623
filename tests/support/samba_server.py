#!/usr/bin/env python3
"""A private Samba server on loopback for the tests.

Everything the server keeps lives in one folder: its smb.conf, the state
folders (private, lock, state, cache, pid, ncalrpc), the log and the shares.
Nothing of the machine's own Samba set-up is read or changed; the only
machine-wide effect is a Unix account for the test user, added once (Samba
maps every SMB user to one).

Shares:
  "vyn"     read-write for the test user
  "secure"  the same, but the server requires SMB encryption

From pytest:
    from samba_server import SambaServer, smbd_available
    with SambaServer() as server:
        server.unc("vyn", "folder")    # \\\\127.0.0.1\\vyn\\folder
        server.port, server.user, server.password, server.share_dir("vyn")
        server.tree_connects_logged()  # with options={"log level": "2"}

From a test in another language (the state is printed as JSON, and kept in
<dir>/server.json until `stop`):
    samba_server.py start --dir DIR [--port PORT] [--owner-pid PID] [--option "NAME=VALUE" ...]
    samba_server.py stop --dir DIR
    samba_server.py status --dir DIR   (the open tree connections, as JSON)
    samba_server.py check     (exit status 3 and the reason when no server can run here;
                               `start` answers the same way)

Needs smbd and smbpasswd (Debian packages samba and smbclient) and, to add the
test user's Unix account, root.
"""
import argparse
import json
import os
import pathlib
import pwd
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SMBD = shutil.which("smbd") or "/usr/sbin/smbd"
SMBPASSWD = shutil.which("smbpasswd") or "/usr/bin/smbpasswd"
SMBSTATUS = shutil.which("smbstatus") or "/usr/bin/smbstatus"
TEST_USER = "vynsmbtest"
SHARES = ("vyn", "secure")
STATE_FILE = "server.json"
START_TIMEOUT = 20.0
STOP_TIMEOUT = 10.0


def smbd_available():
    """Whether this machine can run the server (the reason when not)."""
    if not os.path.exists(SMBD):
        return False, "smbd is not installed (Debian package samba)"
    if not os.path.exists(SMBPASSWD):
        return False, "smbpasswd is not installed (Debian package samba-common-bin)"
    if os.geteuid() != 0 and not _user_exists(TEST_USER):
        return False, f"the Unix user {TEST_USER} is missing and only root can add it"
    return True, ""


def free_port():
    """A TCP port nobody listens on now, from the kernel's ephemeral range."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _user_exists(name):
    try:
        pwd.getpwnam(name)
        return True
    except KeyError:
        return False


def ensure_unix_user(name=TEST_USER):
    """Adds a system account without home or shell unless it exists (several
    test programs may race here; losing the race is fine)."""
    if _user_exists(name):
        return
    result = subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name],
                            capture_output=True, text=True)
    if result.returncode != 0 and not _user_exists(name):
        raise RuntimeError(f"useradd {name} failed: {result.stderr.strip()}")


CONFIG = """[global]
    netbios name = VYNTEST
    workgroup = WORKGROUP
    server role = standalone server
    smb ports = {port}
    interfaces = 127.0.0.1
    bind interfaces only = yes
    disable netbios = yes
    private dir = {root}/private
    lock directory = {root}/lock
    state directory = {root}/state
    cache directory = {root}/cache
    pid directory = {root}/pid
    ncalrpc dir = {root}/ncalrpc
    binddns dir = {root}/binddns
    usershare path = {root}/usershares
    log file = {root}/log.smbd
    log level = 1
    max log size = 0
    passdb backend = tdbsam:{root}/private/passdb.tdb
    map to guest = never
    server min protocol = SMB2_02
    load printers = no
    printing = bsd
    printcap name = /dev/null
    disable spoolss = yes
    rpc start on demand helpers = no
    registry shares = no
    config backend = file
{options}
[vyn]
    path = {root}/shares/vyn
    read only = no
    valid users = {user}

[secure]
    path = {root}/shares/secure
    read only = no
    valid users = {user}
    smb encrypt = required
"""


class SambaServer:
    """One smbd on 127.0.0.1 with its own configuration and test user."""

    def __init__(self, root=None, port=None, user=TEST_USER, password=None, options=None):
        """`options`: more [global] settings, e.g. {"server smb encrypt": "off"}."""
        self.options = dict(options or {})
        self.root = pathlib.Path(root) if root else None
        self.port = port or free_port()
        self.user = user
        self.password = password or "pw-" + secrets.token_hex(8)
        self.host = "127.0.0.1"
        self.pid = None
        self._owns_root = root is None

    # -- addresses ---------------------------------------------------------
    @property
    def config_path(self):
        return self.root / "smb.conf"

    def share_dir(self, share="vyn"):
        return self.root / "shares" / share

    def unc(self, share="vyn", *parts):
        return "\\\\" + "\\".join([self.host, share, *parts])

    def state(self):
        return {"host": self.host, "port": self.port, "user": self.user, "password": self.password,
                "pid": self.pid, "root": str(self.root), "config": str(self.config_path),
                "shares": {name: str(self.share_dir(name)) for name in SHARES}}

    def tree_connections(self):
        """The open tree connections as smbstatus reports them: dicts with
        "service", "machine", "encryption" {"cipher", "degree"}, ..."""
        return tree_connections(self.config_path)

    def tree_connects_logged(self):
        """How many tree connections the server has accepted since it started,
        one per session a client opened on a share; needs the option
        {"log level": "2"} (or more), which logs each of them."""
        log = self.root / "log.smbd"
        return log.read_text(errors="replace").count(" connect to service ") if log.exists() else 0

    # -- life cycle --------------------------------------------------------
    def start(self):
        if self.root is None:
            self.root = pathlib.Path(tempfile.mkdtemp(prefix="vyn-samba-"))
        self._prepare_folders()
        self.config_path.write_text(CONFIG.format(
            port=self.port, root=self.root, user=self.user,
            options="".join(f"    {name} = {value}\n" for name, value in self.options.items())))
        ensure_unix_user(self.user)
        for share in SHARES:
            shutil.chown(self.share_dir(share), user=self.user)
        self._add_smb_user()
        log = open(self.root / "smbd.stdout", "wb")
        # A session of its own, so stopping takes the per-connection children too.
        process = subprocess.Popen([SMBD, "--foreground", "--no-process-group", "-s", str(self.config_path)],
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        log.close()
        self.pid = process.pid
        self._wait_until_listening(process)
        (self.root / STATE_FILE).write_text(json.dumps(self.state(), indent=2))
        return self

    def stop(self):
        if self.pid:
            _stop_process_group(self.pid)
            self.pid = None
        if self.root and self._owns_root:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- helpers -----------------------------------------------------------
    def _prepare_folders(self):
        # Readable by the test user all the way down, since smbd acts as it.
        self.root.mkdir(parents=True, exist_ok=True)
        os.chmod(self.root, 0o755)
        for name in ("private", "lock", "state", "cache", "pid", "ncalrpc", "binddns", "usershares"):
            (self.root / name).mkdir(exist_ok=True)
        os.chmod(self.root / "private", 0o700)
        (self.root / "shares").mkdir(exist_ok=True)
        os.chmod(self.root / "shares", 0o755)
        for share in SHARES:
            self.share_dir(share).mkdir(exist_ok=True)

    def _add_smb_user(self):
        secret = f"{self.password}\n{self.password}\n"
        result = subprocess.run([SMBPASSWD, "-c", str(self.config_path), "-a", "-s", self.user],
                                input=secret, capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError(f"smbpasswd failed: {result.stdout}{result.stderr}")

    def _wait_until_listening(self, process):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise RuntimeError(f"smbd exited with {process.returncode}: {self._log_tail()}")
            try:
                with socket.create_connection((self.host, self.port), timeout=0.5):
                    return
            except OSError:
                time.sleep(0.1)
        _stop_process_group(process.pid)
        raise RuntimeError(f"smbd did not listen on port {self.port}: {self._log_tail()}")

    def _log_tail(self):
        texts = []
        for name in ("smbd.stdout", "log.smbd"):
            path = self.root / name
            if path.exists():
                texts.append(path.read_text(errors="replace")[-2000:])
        return "\n".join(texts)


def tree_connections(config_path):
    result = subprocess.run([SMBSTATUS, "-s", str(config_path), "-S", "--json"],
                            capture_output=True, text=True, check=True)
    return list(json.loads(result.stdout).get("tcons", {}).values())


def _alive(pid):
    """Running, not just a zombie (a server started by `start` in script mode
    is reaped by whoever adopted it, which may never happen)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False
    except OSError:
        try:
            os.kill(pid, 0)
            return True
        except ProcessLookupError:
            return False
        except PermissionError:
            return True


def _reap(pid):
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass  # not our child (stopped from another process)


def _stop_process_group(pid):
    for sig, wait in ((signal.SIGTERM, STOP_TIMEOUT), (signal.SIGKILL, STOP_TIMEOUT)):
        try:
            os.killpg(pid, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            _reap(pid)
            if not _alive(pid):
                return
            time.sleep(0.05)


def _start_watcher(root, owner_pid):
    """A detached process that stops the server once the owner is gone (a
    crashed test program leaves no smbd behind)."""
    subprocess.Popen([sys.executable, __file__, "watch", "--dir", str(root), "--owner-pid", str(owner_pid)],
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     start_new_session=True)


def _watch(root, owner_pid):
    state_path = root / STATE_FILE
    while state_path.exists() and _alive(owner_pid):
        time.sleep(0.5)
    if state_path.exists():
        _main(["stop", "--dir", str(root)])
        shutil.rmtree(root, ignore_errors=True)


def _main(argv):
    parser = argparse.ArgumentParser(description="Start or stop the tests' private Samba server.")
    parser.add_argument("command", choices=("start", "stop", "status", "check", "watch"))
    parser.add_argument("--dir", help="folder of the server's files (start, stop)")
    parser.add_argument("--port", type=int, default=None)
    parser.add_argument("--owner-pid", type=int, default=None,
                        help="stop the server when this process ends, even if it never calls stop (start)")
    parser.add_argument("--option", action="append", default=[], metavar="NAME=VALUE",
                        help="another [global] setting (start; repeatable)")
    args = parser.parse_args(argv)
    if args.command == "check":
        available, reason = smbd_available()
        print(reason if not available else "ok")
        return 0 if available else 3
    if not args.dir:
        parser.error("--dir is required")
    root = pathlib.Path(args.dir)
    if args.command == "status":
        print(json.dumps(tree_connections(root / "smb.conf")))
        return 0
    if args.command == "start":
        available, reason = smbd_available()
        if not available:
            print(reason)
            return 3
        options = dict(option.split("=", 1) for option in args.option)
        server = SambaServer(root=root, port=args.port, options=options)
        server._owns_root = False
        server.start()
        if args.owner_pid:
            _start_watcher(root, args.owner_pid)
        print(json.dumps(server.state()))
        return 0
    if args.command == "watch":
        _watch(root, args.owner_pid)
        return 0
    state_path = root / STATE_FILE
    if state_path.exists():
        state = json.loads(state_path.read_text())
        if state.get("pid"):
            _stop_process_group(int(state["pid"]))
        state_path.unlink()
    return 0


if __name__ == "__main__":
    sys.exit(_main(sys.argv[1:]))
