#!/usr/bin/python3
"""A scripted stand-in for the service's control interface, for the client's tests.

Serves plain HTTP/1.0 on 127.0.0.1 (any free port). The first line on standard
output is {"port": N}. Then every JSON line read from standard input is one
command, answered by one JSON line:

  {"cmd": "route", "method": M, "path": P, "status": S, "body": TEXT,
   "reason": R, "delay_s": D}     how to answer M P from now on ("body" is sent
                                   as it is; "reason" replaces the status line's
                                   phrase; "delay_s" waits before answering);
                                   "bodies": [TEXT, ...] instead of "body" answers
                                   them in turn, the last one from then on;
                                   "encoding" (default utf-8) turns the text into bytes
  {"cmd": "requests"}             every request so far: method, path, headers, body
  {"cmd": "reset"}                forget routes and requests

A request without a route is answered 404 {"error": "Unknown endpoint: M P"}.
The peer ends when standard input closes.
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

routes = {}
requests = []
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length > 0 else ""
        with lock:
            requests.append({"method": self.command, "path": self.path,
                             "headers": dict(self.headers.items()), "body": body})
            route = routes.get((self.command, self.path))
            if route is not None and route.get("bodies"):
                route = dict(route, body=route["bodies"][0])
                if len(route["bodies"]) > 1:
                    route["bodies"].pop(0)
        if route is None:
            route = {"status": 404,
                     "body": json.dumps({"error": f"Unknown endpoint: {self.command} {self.path}"})}
        time.sleep(route.get("delay_s", 0))
        payload = route.get("body", "").encode(route.get("encoding", "utf-8"))
        self.send_response(route["status"], route.get("reason"))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    do_GET = do_POST = do_PUT = _answer


def run_command(command):
    with lock:
        if command["cmd"] == "route":
            routes[(command["method"], command["path"])] = command
            return {"ok": True}
        if command["cmd"] == "requests":
            return {"requests": list(requests)}
        if command["cmd"] == "reset":
            routes.clear()
            requests.clear()
            return {"ok": True}
    return {"error": "unknown command"}


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    for line in sys.stdin:
        if line.strip():
            print(json.dumps(run_command(json.loads(line))), flush=True)
    server.shutdown()


if __name__ == "__main__":
    main()
