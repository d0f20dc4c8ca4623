"""`bash scripts/demo`, the README's first command, as a user runs it: to its
end, and stopped with Ctrl-C half-way. It uses the programs already built
(BUILD_DIR) and a private demo folder; both runs bind the control port."""
import os
import re
import signal
import socket
import subprocess

from conftest import BUILD_DIR, ROOT

CONTROL_PORT = 18765


def demo_env(tmp_path):
    return dict(os.environ, BUILD_DIR=str(BUILD_DIR), DEMO_SKIP_SETUP="1", DEMO_DIR=str(tmp_path / "demo"))


def started_processes(output):
    """{name: pid} of the processes the demo said it started."""
    return {name: int(pid) for name, pid in re.findall(r"demo: started (\S+) as process (\d+)", output)}


def assert_gone(processes):
    assert set(processes) == {"cloud-stand-in", "sync-service"}, processes
    for name, pid in processes.items():
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            continue
        with open(f"/proc/{pid}/stat") as stat:  # only a zombie, already ended, may remain
            assert stat.read().split()[2] == "Z", f"{name} (process {pid}) still runs"


def assert_port_free():
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        probe.bind(("127.0.0.1", CONTROL_PORT))


def test_the_demo_shows_the_whole_job_and_stops_what_it_started(tmp_path):
    done = subprocess.run(["bash", str(ROOT / "scripts" / "demo")], env=demo_env(tmp_path), cwd=tmp_path,
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    out = done.stdout
    assert "Signed in as totp@example.com." in out and "TOTP secret" in out
    # The code travels on standard input, never as an argument.
    assert re.search(r'^\$ sync-cli sign-in --password-stdin <<< "\*{8}\\n\d{6}"$', out, re.M)
    assert "--mfa-code" not in out
    # The progress ends with every version done.
    final = re.findall(r"^Project (\d+)/(\d+) .*\| versions (\d+)/(\d+) \|", out, re.M)
    assert final and final[-1][0] == final[-1][1] and final[-1][2] == final[-1][3] != "0", out
    assert re.search(r"^Sync history:\nTime +Project +Version", out, re.M)
    assert "uploaded: true, unlocked: true" in out
    assert re.search(r"^  version 4  LOCAL_CLIENT  Demo: comment in MAIN$", out, re.M)
    # Nothing secret reaches the screen.
    assert "Totp-Passw0rd!" not in out + done.stderr and "mfa_session" not in out
    assert_gone(started_processes(out))
    assert_port_free()


def test_ctrl_c_half_way_stops_every_process_the_demo_started(tmp_path):
    # Its own session, so the interrupt reaches the demo's foreground group as Ctrl-C would.
    # Interrupts as a terminal delivers them, also when the test run itself was
    # started in the background, which leaves SIGINT ignored for every child.
    demo = subprocess.Popen(["bash", str(ROOT / "scripts" / "demo")], env=demo_env(tmp_path), cwd=tmp_path,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    seen = []
    try:
        for line in demo.stdout:
            seen.append(line)
            # Only once sync-cli runs: an interrupt that lands in bash's child
            # between fork and exec is lost there, and bash then takes it as
            # handled by the command, as it does for any script.
            if line.startswith("Sync requested."):
                os.killpg(demo.pid, signal.SIGINT)
                break
        seen.extend(demo.stdout)
        status = demo.wait(timeout=60)
    finally:
        if demo.poll() is None:
            os.killpg(demo.pid, signal.SIGKILL)
            demo.wait()
    output = "".join(seen)
    assert "$ sync-cli --sync-now --wait" in output, output
    assert status != 0, output
    assert "stopping what it started" in output and "No such file" not in output
    assert_gone(started_processes(output))
    assert_port_free()
