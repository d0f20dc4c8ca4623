"""Command line: start the stand-in and print the settings that point the product at it."""
from __future__ import annotations

import argparse
import asyncio
import json
import os
import shlex
import signal
import sys

from .hosts import DEFAULT_DOMAIN
from .server import EmulatorServer, ServerOptions


def parse_args(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog="cloud_emulator", description=__doc__)
    parser.add_argument("--fixture", default="demo", help='fixture name ("demo", "empty") or JSON file path')
    parser.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks a free one")
    parser.add_argument("--bind", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--plain-http", action="store_true", help="serve HTTP and WS instead of HTTPS and WSS")
    parser.add_argument("--domain", default=DEFAULT_DOMAIN, help="domain of the stand-in's host names")
    parser.add_argument("--host", action="append", default=[], dest="hosts",
                        help="extra host name for the certificate (repeatable); api.X also adds auth.X")
    parser.add_argument("--cert-dir", help="folder for the test CA and server certificate (kept between runs)")
    parser.add_argument("--work-dir", help="folder for uploaded files (default: temporary)")
    parser.add_argument("--user-pool-id", help="Cognito user pool id the SRP proof is bound to")
    parser.add_argument("--app-client-id", action="append", default=[], dest="app_client_ids",
                        help="accepted Cognito app client id (repeatable; none given: any)")
    parser.add_argument("--id-token-lifetime", type=int, help="lifetime of ID tokens in seconds")
    parser.add_argument("--print-env", action="store_true", help="print shell exports of the settings")
    parser.add_argument("--env-file", help="write the settings as JSON to this file once listening")
    parser.add_argument("--access-log", action="store_true", help="log every request to stderr")
    return parser.parse_args(argv)


def options_from(args: argparse.Namespace) -> ServerOptions:
    settings = {}
    if args.user_pool_id:
        settings["user_pool_id"] = args.user_pool_id
    if args.app_client_ids:
        settings["app_client_ids"] = args.app_client_ids
    if args.id_token_lifetime:
        settings["id_token_lifetime_seconds"] = args.id_token_lifetime
    return ServerOptions(port=args.port, bind=args.bind, tls=not args.plain_http, domain=args.domain,
                         extra_hosts=args.hosts, cert_dir=args.cert_dir, work_dir=args.work_dir,
                         fixture=args.fixture, settings=settings, access_log=args.access_log)


def _announce(server: EmulatorServer, args: argparse.Namespace) -> None:
    if args.print_env:
        for key, value in server.env.items():
            print("export %s=%s" % (key, shlex.quote(value)))
        print("# cloud stand-in listening on %s:%d" % (args.bind, server.port), flush=True)
    if args.env_file:
        partial = args.env_file + ".partial"
        with open(partial, "w", encoding="utf-8") as handle:
            json.dump(server.env, handle, indent=2)
        os.replace(partial, args.env_file)


async def serve(args: argparse.Namespace) -> None:
    server = EmulatorServer(options_from(args))
    await server.start()
    _announce(server, args)
    stopping = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signal_number in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(signal_number, stopping.set)
    await stopping.wait()
    await server.stop()


def main(argv: list[str] | None = None) -> int:
    args = parse_args(sys.argv[1:] if argv is None else argv)
    asyncio.run(serve(args))
    return 0
