#!/usr/bin/python3
"""Download speed of the cloud stand-in's presigned storage, against nginx as the peer.

Both serve a file of the same size over TLS with the same certificate on
loopback; curl fetches each a few times and the best run counts.  Prints
MB/s of both and the ratio stand-in / nginx.  Usage:
    bench/cloud_emulator_download.py [size in MiB, default 512] [runs, default 3]
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, REPO)

from tools.cloud_emulator.testing import emulator_process  # noqa: E402

NGINX_CONF = """
worker_processes 1;
error_log %(dir)s/error.log;
pid %(dir)s/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path %(dir)s/body;
  proxy_temp_path %(dir)s/proxy;
  fastcgi_temp_path %(dir)s/fastcgi;
  uwsgi_temp_path %(dir)s/uwsgi;
  scgi_temp_path %(dir)s/scgi;
  server {
    listen 127.0.0.1:%(port)d ssl;
    ssl_certificate %(certs)s/server.pem;
    ssl_certificate_key %(certs)s/server-key.pem;
    root %(dir)s/www;
  }
}
"""


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def best_speed(url: str, ca_file: str, connect_to: str, runs: int) -> float:
    speeds = []
    for _ in range(runs):
        result = subprocess.run(["curl", "-sS", "--fail", "--cacert", ca_file, "--connect-to", connect_to,
                                 "-o", "/dev/null", "-w", "%{speed_download}", url],
                                capture_output=True, text=True, check=True)
        speeds.append(float(result.stdout) / 1e6)
    return max(speeds)


def stand_in_url(emulator, size: int) -> str:
    admin = emulator.admin
    admin.call("POST", "/projects", {"tenant_id": "tenant-acme", "project": {
        "project_id": "bench", "name": "Bench", "versions": [
            {"file": {"name": "Bench.zip", "generated": {"size": size, "seed": "bench"}}}]}})
    token = admin.issue_tokens("demo@example.com")["id_token"]
    body = json.dumps({"query": 'query { readProjectVersionsForProject(projectId: "bench") '
                                '{ items { downloadUrl } } }'}).encode()
    request = urllib.request.Request(emulator.url + "/assets/v1/graphql", data=body,
                                     headers={"Authorization": "Bearer " + token})
    with urllib.request.urlopen(request, context=emulator.ssl_context()) as response:
        return json.loads(response.read())["data"]["readProjectVersionsForProject"]["items"][0]["downloadUrl"]


def main() -> None:
    size_mib = int(sys.argv[1]) if len(sys.argv) > 1 else 512
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    size = size_mib * 1048576
    work = tempfile.mkdtemp(prefix="bench-download-")
    os.chmod(work, 0o755)
    nginx = None
    try:
        certs = os.path.join(work, "certs")
        with emulator_process("--fixture", "demo", "--cert-dir", certs) as emulator:
            url = stand_in_url(emulator, size)
            stand_in = best_speed(url, emulator.ca_file, emulator.env["SYNC_CLIENT_CONNECT_TO"], runs)
            os.makedirs(os.path.join(work, "www"))
            with open(os.path.join(work, "www", "Bench.zip"), "wb") as handle:
                handle.truncate(size)
            port = free_port()
            with open(os.path.join(work, "nginx.conf"), "w") as handle:
                handle.write(NGINX_CONF % {"dir": work, "port": port, "certs": certs})
            nginx = subprocess.Popen(["nginx", "-c", os.path.join(work, "nginx.conf"), "-p", work,
                                      "-g", "daemon off;"], stderr=subprocess.DEVNULL)
            time.sleep(0.5)
            peer = best_speed("https://storage.sync-emulator.test/Bench.zip", emulator.ca_file,
                              ":443:127.0.0.1:%d" % port, runs)
    finally:
        if nginx is not None:
            nginx.terminate()
            nginx.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)
    print("download of %d MiB over TLS, best of %d: stand-in %.0f MB/s, nginx %.0f MB/s, ratio %.2f"
          % (size_mib, runs, stand_in, peer, stand_in / peer))


if __name__ == "__main__":
    main()
