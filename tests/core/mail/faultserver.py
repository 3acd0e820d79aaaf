#!/usr/bin/python3
"""Scripted SMTP and POP3 servers with implicit TLS for faults that real servers do
not produce on demand. One scenario per run:

    faultserver.py smtp|pop3 SCENARIO --cert PEM --key KEY --transcript FILE
                   [--messages N] [--attachment-size BYTES]

Prints "PORT <n>" once listening on 127.0.0.1. Every line a client sends is appended
to the transcript ("C: ..."), and every connection start as "CONNECT". Ends when its
standard input closes (the test ended or died) or after 60 seconds."""

import argparse
import asyncio
import base64
import ssl
import sys
import threading
import os

LIFETIME = 60


def make_message(n, size):
    """Message n of the scripted mailbox: a line of text and one attachment."""
    content = bytes((n * 7 + i) % 256 for i in range(size))
    b64 = base64.encodebytes(content).decode().replace("\n", "\r\n")
    return (
        "From: lab@ketra.test\r\n"
        "To: practice@ketra.test\r\n"
        f"Subject: message {n}\r\n"
        "MIME-Version: 1.0\r\n"
        'Content-Type: multipart/mixed; boundary="b"\r\n'
        "\r\n"
        f"Text of message {n}\r\n"
        "--b\r\n"
        "Content-Type: text/plain\r\n"
        "Content-Transfer-Encoding: 7bit\r\n"
        "\r\n"
        "body\r\n"
        "--b\r\n"
        f'Content-Type: application/octet-stream; name="file{n}.bin"\r\n'
        "Content-Transfer-Encoding: base64\r\n"
        f'Content-Disposition: attachment; filename="file{n}.bin"\r\n'
        "\r\n"
        f"{b64}"
        "--b--\r\n"
    ).encode()


class Server:
    def __init__(self, args):
        self.args = args
        self.scenario = args.scenario
        self.transcript = open(args.transcript, "a", buffering=1)
        size = args.attachment_size
        self.mailbox = [make_message(n, size) for n in range(1, args.messages + 1)]

    def note(self, text):
        self.transcript.write(text + "\n")

    async def readline(self, reader):
        line = await reader.readline()
        if not line:
            return None
        text = line.decode("latin-1").rstrip("\r\n")
        self.note("C: " + text)
        return text

    # ---- SMTP
    async def smtp(self, reader, writer):
        s = self.scenario

        def send(text):
            writer.write((text + "\r\n").encode())

        if s == "stall_greeting":
            await asyncio.sleep(LIFETIME)
            return
        if s == "greeting_554":
            send("554 no service here")
            await writer.drain()
            await self.readline(reader)
            return
        send("220 fault.test ESMTP")
        while True:
            line = await self.readline(reader)
            if line is None:
                return
            cmd = line.upper()
            if cmd.startswith("EHLO"):
                if s in ("ehlo_refused", "ehlo_helo_refused"):
                    send("502 EHLO not here")
                elif s == "no_auth":
                    send("250-fault.test\r\n250 8BITMIME")
                elif s == "plain_only":
                    send("250-fault.test\r\n250-AUTH PLAIN\r\n250 8BITMIME")
                else:
                    send("250-fault.test\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME")
            elif cmd.startswith("HELO"):
                send("502 HELO not here" if s == "ehlo_helo_refused" else "250 fault.test")
            elif cmd.startswith("AUTH LOGIN"):
                send("334 VXNlcm5hbWU6")
                if await self.readline(reader) is None:
                    return
                send("334 UGFzc3dvcmQ6")
                await writer.drain()
                if await self.readline(reader) is None:
                    return
                send("535 5.7.8 authentication failed" if s == "auth_refused" else "235 2.7.0 ok")
            elif cmd.startswith("MAIL FROM"):
                send("250 2.1.0 ok")
            elif cmd.startswith("RCPT TO"):
                send("550 5.1.1 no such user" if s == "rcpt_refused" else "250 2.1.5 ok")
            elif cmd == "DATA":
                send("354 go ahead")
                await writer.drain()
                if s == "drop_in_data":
                    await reader.read(1000)
                    writer.close()
                    return
                size = 0
                while True:
                    data = await reader.readline()
                    if not data:
                        return
                    size += len(data)
                    if data == b".\r\n":
                        break
                self.note(f"DATA {size} bytes")
                if s == "stall_after_data":
                    await asyncio.sleep(LIFETIME)
                    return
                send("554 5.6.0 rejected" if s == "final_554" else "250 2.0.0 queued")
            elif cmd == "QUIT":
                send("500 no farewell" if s == "quit_refused" else "221 2.0.0 bye")
                await writer.drain()
                return
            else:
                send("502 5.5.2 unknown")
            await writer.drain()

    # ---- POP3
    async def pop3(self, reader, writer):
        s = self.scenario

        def send(text):
            writer.write((text + "\r\n").encode())

        if s == "stall_greeting":
            await asyncio.sleep(LIFETIME)
            return
        if s == "greeting_err":
            send("-ERR not now")
            await writer.drain()
            await self.readline(reader)
            return
        send("+OK fault.test ready")
        deleted = set()
        while True:
            line = await self.readline(reader)
            if line is None:
                return
            cmd, _, arg = line.partition(" ")
            cmd = cmd.upper()
            if cmd == "CAPA":
                send("+OK\r\nUSER\r\n.")
            elif cmd == "USER":
                send("+OK")
            elif cmd == "PASS":
                send("-ERR wrong" if s == "login_refused" else "+OK logged in")
            elif cmd == "STAT":
                if s == "stat_refused":
                    send("-ERR no stat")
                elif s == "stat_garbage":
                    send("+OK many")
                else:
                    send(f"+OK {len(self.mailbox)} 0")
            elif cmd == "RETR":
                n = int(arg)
                if s == "retr_refused_2" and n == 2:
                    send("-ERR not this one")
                else:
                    data = self.mailbox[n - 1]
                    send("+OK message follows")
                    if n == 2 and s in ("drop_mid_message", "stall_mid_message"):
                        writer.write(data[: len(data) // 2])
                        await writer.drain()
                        if s == "stall_mid_message":
                            await asyncio.sleep(LIFETIME)
                        writer.close()
                        return
                    body = data.replace(b"\r\n.", b"\r\n..")
                    writer.write(body + b".\r\n")
            elif cmd == "DELE":
                if s == "dele_refused" and arg == "1":
                    send("-ERR cannot delete")
                else:
                    deleted.add(int(arg))
                    send("+OK marked")
            elif cmd == "QUIT":
                if s == "quit_refused":
                    send("-ERR not leaving")
                else:
                    for n in sorted(deleted):
                        self.note(f"DELETED {n}")
                    send("+OK bye")
                await writer.drain()
                return
            else:
                send("-ERR unknown")
            await writer.drain()

    async def handle(self, reader, writer):
        self.note("CONNECT")
        try:
            if self.args.proto == "smtp":
                await self.smtp(reader, writer)
            else:
                await self.pop3(reader, writer)
        except (ConnectionError, ssl.SSLError, asyncio.IncompleteReadError):
            pass
        finally:
            self.note("CLOSED")
            try:
                writer.close()
            except Exception:
                pass


def watch_stdin(loop, stop):
    sys.stdin.buffer.read()
    loop.call_soon_threadsafe(stop.set)


async def main(args):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server = Server(args)
    srv = await asyncio.start_server(server.handle, "127.0.0.1", 0, ssl=ctx)
    print("PORT", srv.sockets[0].getsockname()[1], flush=True)
    stop = asyncio.Event()
    threading.Thread(target=watch_stdin, args=(asyncio.get_running_loop(), stop), daemon=True).start()
    try:
        await asyncio.wait_for(stop.wait(), LIFETIME)
    except asyncio.TimeoutError:
        pass
    srv.close()
    os._exit(0)


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("proto", choices=["smtp", "pop3"])
    p.add_argument("scenario")
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--transcript", required=True)
    p.add_argument("--messages", type=int, default=3)
    p.add_argument("--attachment-size", type=int, default=3000)
    asyncio.run(main(p.parse_args()))
