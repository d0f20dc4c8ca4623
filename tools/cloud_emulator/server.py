"""Starting and stopping the stand-in: on the caller's loop, or on a thread of its own."""
from __future__ import annotations

import asyncio
import shutil
import tempfile
import threading
from dataclasses import dataclass, field
from typing import Optional, Union

from aiohttp import web

from .app import build_app
from .fixtures import read_fixture
from .hosts import LOOPBACK_IPS, DEFAULT_DOMAIN, HostNames
from .services import Services, build_services
from .tls import issue_certificates, server_context


@dataclass
class ServerOptions:
    port: int = 0  # 0: a free port, read back from `EmulatorServer.port`
    bind: str = "127.0.0.1"
    tls: bool = True
    domain: str = DEFAULT_DOMAIN
    extra_hosts: list[str] = field(default_factory=list)
    cert_dir: Optional[str] = None  # None: a temporary folder, removed at stop
    work_dir: Optional[str] = None  # uploads land here; None: a temporary folder
    fixture: Union[str, dict] = "demo"
    settings: dict = field(default_factory=dict)
    access_log: bool = False


class EmulatorServer:
    def __init__(self, options: ServerOptions):
        self.options = options
        self.hosts = HostNames(options.domain, list(options.extra_hosts))
        self.port = 0
        self.ca_file = ""
        self.env: dict[str, str] = {}
        self.services: Optional[Services] = None
        self._runner: Optional[web.AppRunner] = None
        self._temporary: list[str] = []

    def _folder(self, given: Optional[str], prefix: str) -> str:
        if given:
            return given
        folder = tempfile.mkdtemp(prefix=prefix)
        self._temporary.append(folder)
        return folder

    async def start(self) -> None:
        options = self.options
        fixture = options.fixture if isinstance(options.fixture, dict) else read_fixture(options.fixture)
        self.services = build_services(self.hosts, self._folder(options.work_dir, "cloud-emulator-work-"),
                                       fixture, options.settings)
        ssl_context = None
        if options.tls:
            cert_dir = self._folder(options.cert_dir, "cloud-emulator-tls-")
            self.ca_file = issue_certificates(cert_dir, self.hosts.dns_names(), list(LOOPBACK_IPS))
            ssl_context = server_context(cert_dir)
        app = build_app(self.services, self.env)
        self._runner = web.AppRunner(app, access_log=web.access_logger if options.access_log else None,
                                     handle_signals=False)
        await self._runner.setup()
        site = web.TCPSite(self._runner, options.bind, options.port, ssl_context=ssl_context)
        await site.start()
        self.port = self._runner.addresses[0][1]
        self.env.update(self.hosts.env(self.port, options.tls, self.ca_file))
        self.env["CLOUD_EMULATOR_USER_POOL_ID"] = self.services.settings.user_pool_id

    async def stop(self) -> None:
        if self._runner is not None:
            await self._runner.cleanup()
            self._runner = None
        for folder in self._temporary:
            shutil.rmtree(folder, ignore_errors=True)
        self._temporary.clear()


class EmulatorThread:
    """The stand-in on a background thread with its own event loop, for tests."""

    def __init__(self, options: ServerOptions):
        self.server = EmulatorServer(options)
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._run, name="cloud-emulator", daemon=True)
        self._ready = threading.Event()
        self._error: Optional[BaseException] = None

    def start(self) -> "EmulatorThread":
        self._thread.start()
        self._ready.wait()
        if self._error is not None:
            raise self._error
        return self

    def _run(self) -> None:
        asyncio.set_event_loop(self._loop)
        try:
            self._loop.run_until_complete(self.server.start())
        except BaseException as error:  # handed to the starting thread
            self._error = error
            self._ready.set()
            return
        self._ready.set()
        self._loop.run_forever()
        self._loop.run_until_complete(self.server.stop())
        self._cancel_leftover_tasks()
        self._loop.close()

    def _cancel_leftover_tasks(self) -> None:
        # Requests still in progress (a stalled download) end with the loop.
        tasks = asyncio.all_tasks(self._loop)
        for task in tasks:
            task.cancel()
        self._loop.run_until_complete(asyncio.gather(*tasks, return_exceptions=True))

    def call(self, function, *args):
        """Runs a function on the stand-in's loop (where its state lives) and returns its result."""
        async def invoke():
            return function(*args)
        return asyncio.run_coroutine_threadsafe(invoke(), self._loop).result(timeout=30)

    def stop(self) -> None:
        if self._thread.is_alive():
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(timeout=30)
