#!/usr/bin/python3
"""A scripted AppSync Events real-time peer for the lock event listener's tests.

Serves WSS on 127.0.0.1 (any free port) at /event/realtime with a certificate
for "*.appsync-realtime-api.example.test" issued by a CA it creates. The first
line on standard output is {"port": N, "ca_file": PATH}. Then every JSON line
read from standard input is one command, answered by one JSON line:

  {"cmd": "configure", ...settings}  how later connections (and the running
                                     keep-alive and chatter loops) behave
  {"cmd": "publish", "event": E}     send a "data" message to every subscribed
                                     connection; answers {"sent": count}
  {"cmd": "state"}                   what every connection offered and sent
  {"cmd": "reset"}                   default settings, forget past connections

Settings: "setup" is "ack" (default), "error" (answer connection_init with an
error), "error_quoting_token" (an error that quotes the caller's authorization
header), "close_one_byte" (answer it with a close frame of one byte),
"subscribe_error" (answer subscribe with subscribe_error), "hang_up" (read the
upgrade request and close the connection without answering it); "connection_timeout_ms"
(null leaves it out of the acknowledgement); "keepalive_ms" and "chatter_ms"
(intervals of "ka" messages and of non-lock "data" messages, 0 for none).
The peer ends when standard input closes.
"""
import argparse
import asyncio
import base64
import datetime
import json
import os
import ssl
import sys
import time

from aiohttp import WSMsgType, web
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

SERVER_NAMES = ["*.appsync-realtime-api.example.test"]
SUBPROTOCOL = "aws-appsync-event-ws"

DEFAULT_SETTINGS = {"setup": "ack", "connection_timeout_ms": 300000, "keepalive_ms": 0, "chatter_ms": 0}
settings = dict(DEFAULT_SETTINGS)
connections = []
connection_count = 0
subscribed = {}  # connection index -> (websocket, subscription id)


def _name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def _certificate(subject, issuer, public_key, signing_key, is_ca, names=()):
    now = datetime.datetime.utcnow()
    builder = (
        x509.CertificateBuilder()
        .subject_name(subject)
        .issuer_name(issuer)
        .public_key(public_key)
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(minutes=5))
        .not_valid_after(now + datetime.timedelta(days=1))
        .add_extension(x509.BasicConstraints(ca=is_ca, path_length=None), critical=True)
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(public_key), critical=False)
        .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(signing_key.public_key()), critical=False)
    )
    if is_ca:
        builder = builder.add_extension(
            x509.KeyUsage(True, False, False, False, False, True, True, False, False), critical=True)
    else:
        builder = builder.add_extension(x509.SubjectAlternativeName([x509.DNSName(n) for n in names]), critical=False)
        builder = builder.add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
    return builder.sign(signing_key, hashes.SHA256())


def make_tls_files(directory):
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_cert = _certificate(_name("AppSync peer test CA"), _name("AppSync peer test CA"), ca_key.public_key(), ca_key, True)
    key = ec.generate_private_key(ec.SECP256R1())
    cert = _certificate(_name(SERVER_NAMES[0]), ca_cert.subject, key.public_key(), ca_key, False, SERVER_NAMES)
    paths = {name: os.path.join(directory, name) for name in ("ca.pem", "server.pem", "server.key")}
    with open(paths["ca.pem"], "wb") as out:
        out.write(ca_cert.public_bytes(serialization.Encoding.PEM))
    with open(paths["server.pem"], "wb") as out:
        out.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(paths["server.key"], "wb") as out:
        out.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()))
    return paths


def decode_authorization(offered):
    for protocol in offered:
        if protocol.startswith("header-"):
            text = protocol[len("header-"):]
            raw = base64.urlsafe_b64decode(text + "=" * (-len(text) % 4)).decode("utf-8")
            return {"text": raw, "value": json.loads(raw), "padded": "=" in text}
    return None


async def send_every(ws, setting, make_message):
    while not ws.closed:
        interval = settings[setting]
        await asyncio.sleep(interval / 1000 if interval else 0.05)
        if interval and not ws.closed:
            await ws.send_str(json.dumps(make_message()))


async def on_connection_init(request, ws, setup):
    if setup == "close_one_byte":
        request.transport.write(b"\x88\x01\x03")  # close frame whose payload is one byte
    elif setup == "error":
        await ws.send_str(json.dumps({"type": "error", "errors": [
            {"errorType": "UnauthorizedException", "message": "You are not authorized to make this call."}]}))
    elif setup == "error_quoting_token":
        await ws.send_str(json.dumps({"type": "error", "errors": [
            {"errorType": "UnauthorizedException", "authorization": "Bearer quoted.secret.jwt"}]}))
    else:
        ack = {"type": "connection_ack"}
        if settings["connection_timeout_ms"] is not None:
            ack["connectionTimeoutMs"] = settings["connection_timeout_ms"]
        await ws.send_str(json.dumps(ack))


async def on_subscribe(record, ws, message, setup):
    record["subscribe"] = message
    if setup == "subscribe_error":
        await ws.send_str(json.dumps({"type": "subscribe_error", "id": message.get("id"),
                                      "errors": [{"errorType": "UnauthorizedException"}]}))
        return []
    await ws.send_str(json.dumps({"type": "subscribe_success", "id": message.get("id")}))
    subscribed[record["index"]] = (ws, message.get("id"))
    chatter = {"asset_type": "FOLDER", "operation_type": "ASSET_UPDATED", "asset_id": "chatter"}
    return [asyncio.create_task(send_every(ws, "keepalive_ms", lambda: {"type": "ka"})),
            asyncio.create_task(send_every(ws, "chatter_ms", lambda: {"type": "data", "event": json.dumps(chatter)}))]


async def realtime(request):
    global connection_count
    connection_count += 1
    offered = [p.strip() for p in request.headers.get("Sec-WebSocket-Protocol", "").split(",") if p.strip()]
    record = {"index": connection_count, "opened_at": time.monotonic(), "closed_at": None, "close_code": None,
              "host": request.headers.get("Host"), "path": request.path, "offered": offered,
              "authorization": decode_authorization(offered), "received": [], "subscribe": None}
    connections.append(record)
    setup = settings["setup"]
    if setup == "hang_up":
        request.transport.close()
        record["closed_at"] = time.monotonic()
        return web.Response()
    ws = web.WebSocketResponse(protocols=(SUBPROTOCOL,))
    await ws.prepare(request)
    record["chosen"] = ws.ws_protocol
    tasks = []
    try:
        async for msg in ws:
            if msg.type != WSMsgType.TEXT:
                continue
            record["received"].append(msg.data)
            message = json.loads(msg.data)
            if message.get("type") == "connection_init":
                await on_connection_init(request, ws, setup)
            elif message.get("type") == "subscribe":
                tasks += await on_subscribe(record, ws, message, setup)
    finally:
        subscribed.pop(record["index"], None)
        for task in tasks:
            task.cancel()
        record["closed_at"] = time.monotonic()
        record["close_code"] = ws.close_code
    return ws


async def publish(event):
    sent = 0
    for ws, subscription_id in list(subscribed.values()):
        if not ws.closed:
            await ws.send_str(json.dumps({"type": "data", "id": subscription_id, "event": event}))
            sent += 1
    return {"sent": sent}


async def answer(command):
    name = command.pop("cmd")
    if name == "configure":
        settings.update(command)
        return {"settings": settings}
    if name == "publish":
        return await publish(command["event"])
    if name == "reset":
        settings.clear()
        settings.update(DEFAULT_SETTINGS)
        connections.clear()
        return {"settings": settings}
    if name == "state":
        return {"now": time.monotonic(), "connections": connections}
    return {"error": "unknown command " + name}


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True, help="where the CA and server files are written")
    args = parser.parse_args()
    paths = make_tls_files(args.dir)
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(paths["server.pem"], paths["server.key"])
    app = web.Application()
    app.router.add_get("/event/realtime", realtime)
    runner = web.AppRunner(app, handle_signals=False)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0, ssl_context=tls, shutdown_timeout=0.5)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    print(json.dumps({"port": port, "ca_file": paths["ca.pem"]}), flush=True)

    reader = asyncio.StreamReader()
    loop = asyncio.get_running_loop()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while line := await reader.readline():
        if line.strip():
            print(json.dumps(await answer(json.loads(line))), flush=True)
    await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(main())
