"""Slow clients of an HTTP server, as a hostile local user runs them:
connections that send an opening at once and then one byte per second, each
opened again as soon as the server closes it. Used by the end-to-end tests
and, as a program, by the control server benchmark:

    python3 tests/support/slow_clients.py PORT COUNT    # holds COUNT slow connections until stopped
"""
import selectors
import signal
import socket
import sys
import threading
import time

SLOW_HEADER = b"GET /status HTTP/1.0\r\nX-Slow: " + b"a" * 64


class SlowClients:
    """`count` connections that each send `opening` at once and then one byte
    of `drip` per second (nothing when `drip` is empty); a connection the
    service closes is opened again at once, as an attacker would."""

    def __init__(self, address, count, opening: bytes = b"", drip: bytes = b""):
        self.address = address
        self.count, self.opening, self.drip = count, opening, drip
        self.selector = selectors.DefaultSelector()
        self.sent = {}
        self.reconnects = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        for _ in range(self.count):
            self._open()
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.thread.join(timeout=10)
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
        self.selector.close()

    def _open(self):
        connection = socket.create_connection(self.address, timeout=5)
        connection.sendall(self.opening)
        connection.setblocking(False)
        self.sent[connection] = 0
        self.selector.register(connection, selectors.EVENT_READ)

    def _reopen(self, connection):
        self.selector.unregister(connection)
        del self.sent[connection]
        connection.close()
        self.reconnects += 1
        if not self.stopping.is_set():
            self._open()

    def _run(self):
        next_drip = time.monotonic() + 1
        while not self.stopping.is_set():
            for key, _ in self.selector.select(timeout=0.1):
                try:
                    closed = key.fileobj.recv(4096) == b""
                except OSError:
                    closed = True
                if closed:
                    self._reopen(key.fileobj)
            if self.drip and time.monotonic() >= next_drip:
                next_drip += 1
                for connection in list(self.sent):
                    index = self.sent[connection] % len(self.drip)
                    try:
                        connection.send(self.drip[index:index + 1])
                        self.sent[connection] += 1
                    except OSError:
                        self._reopen(connection)


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    with SlowClients(("127.0.0.1", port), count, drip=SLOW_HEADER) as clients:
        print("ready", flush=True)
        stop.wait()
        print(f"reconnects {clients.reconnects}", flush=True)


if __name__ == "__main__":
    main()
