#!/usr/bin/python3
"""Plays a scripted SMTP or POP3 server with TLS from the first byte, for the faults
real servers do not produce on demand.

    faultserver.py SCRIPT --cert PEM --key KEY [--files DIR]

SCRIPT holds one step a line:

    S: <line>          send the line (CR LF added)
    C: <line>          the client's next line is exactly <line>
    C~ <regex>         the client's next line matches <regex> as a whole
    data               the client's message after DATA, read up to its "." line
    message FILE [N]   FILE (in DIR) as a multi-line reply: dot-stuffed, then the "."
                       line; with N only the first N bytes of that, without the end
    stall              a pause: nothing is sent until the client gives up (the steps
                       after it wait for what it still says then, such as QUIT)
    endless            message lines without end, as fast as the client reads them,
                       until it hangs up
    drip MS            one byte of a message line every MS milliseconds, until the
                       client hangs up
    hangup             close the connection, without TLS close
    next connection    the steps after it are played on the client's next connection

After the last step of its part, a connection answers nothing and reads on until the
client hangs up. A client line that does not match its step is recorded, and the
server hangs up.

On standard output: "PORT <n>" once listening on 127.0.0.1, then the record, one entry
a line, as it happens:

    C: <line>          a line the client sent (CR LF taken off; "\\", CR, LF and other
                       control bytes written as \\\\, \\r, \\n, \\xNN)
    data               a message read up to its "." line ("data cut off": without it)
    next connection    a connection after the first
    TLS refused        a TLS handshake that failed (a client that checks the host name
                       only after the handshake just hangs up)

Once standard input closes, it waits a few seconds for the open connections to end
(the client has hung up by then), then exits; after two minutes in any case."""

import argparse
import os
import re
import socket
import ssl
import sys
import threading
import time

LIFETIME = 120
# Lines recorded after the script of a connection is over; a client that keeps on
# talking has gone wrong long before.
EXTRA_LINES = 20

output = threading.Lock()


def escape(data):
    out = []
    for b in data:
        if b == 0x5C:
            out.append("\\\\")
        elif b == 0x0D:
            out.append("\\r")
        elif b == 0x0A:
            out.append("\\n")
        elif b < 0x20 or b == 0x7F:
            out.append("\\x%02X" % b)
        else:
            out.append(chr(b))
    return "".join(out)


def record(entry):
    with output:
        sys.stdout.write(entry + "\n")
        sys.stdout.flush()


def parse(text):
    """The script's steps, split into the parts of successive connections."""
    parts = [[]]
    for n, line in enumerate(text.split("\n"), 1):
        if not line.strip():
            continue
        if line == "next connection":
            parts.append([])
            continue
        kind = line[:3]
        word = line.split()
        if kind in ("S: ", "C: ", "C~ "):
            step = (kind[:2], line[3:])
        elif line in ("data", "hangup", "stall", "endless"):
            step = (line, None)
        elif word[0] == "drip" and len(word) == 2:
            step = ("drip", int(word[1]))
        elif word[0] == "message" and len(word) in (2, 3):
            step = ("message", (word[1], int(word[2]) if len(word) == 3 else None))
        else:
            sys.exit(f"script line {n}: unknown step: {line}")
        parts[-1].append(step)
    return parts


class Player:
    def __init__(self, parts, files, context):
        self.parts = parts
        self.files = files
        self.context = context
        self.lock = threading.Lock()
        self.connections = []

    def stuffed(self, name):
        with open(os.path.join(self.files, name), "rb") as f:
            data = f.read()
        if data.startswith(b"."):
            data = b"." + data
        return data.replace(b"\r\n.", b"\r\n..")

    def serve(self, listener):
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            with self.lock:
                index = len(self.connections)
                thread = threading.Thread(target=self.handle, args=(conn, index), daemon=True)
                self.connections.append(thread)
            thread.start()

    def handle(self, conn, index):
        if index > 0:
            record("next connection")
        steps = self.parts[index] if index < len(self.parts) else []
        try:
            try:
                conn = self.context.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError):
                record("TLS refused")
                return
            reader = conn.makefile("rb")
            if self.play(steps, reader, conn):
                self.listen(reader)
        except (OSError, ValueError):
            pass
        finally:
            # A hang-up without TLS close: as when a server or its network goes away.
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()

    @staticmethod
    def line(reader):
        data = reader.readline()
        if not data:
            return None
        return escape(data[:-2] if data.endswith(b"\r\n") else data)

    def play(self, steps, reader, conn):
        """Plays one connection's steps; False when the connection is over."""
        for kind, arg in steps:
            if kind == "S:":
                conn.sendall(arg.encode() + b"\r\n")
            elif kind in ("C:", "C~"):
                text = self.line(reader)
                if text is None:
                    return False
                record("C: " + text)
                if (text != arg) if kind == "C:" else not re.fullmatch(arg, text):
                    return False
            elif kind == "data":
                while True:
                    data = reader.readline()
                    if not data:
                        record("data cut off")
                        return False
                    if data == b".\r\n":
                        record("data")
                        break
            elif kind == "message":
                name, size = arg
                data = self.stuffed(name)
                conn.sendall(data[:size] if size is not None else data + b".\r\n")
            elif kind == "hangup":
                return False
            elif kind == "endless":
                line = b"X" * 998 + b"\r\n"
                block = line * 64
                while True:
                    conn.sendall(block)
            elif kind == "drip":
                while True:
                    conn.sendall(b"x")
                    time.sleep(arg / 1000)
            # "stall" sends nothing; the step after it waits for the client.
        return True

    def listen(self, reader):
        for _ in range(EXTRA_LINES):
            text = self.line(reader)
            if text is None:
                return
            record("C: " + text)
        record("C: (more lines)")
        while reader.read(65536):
            pass


def main(args):
    with open(args.script, encoding="utf-8") as f:
        parts = parse(f.read())
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    player = Player(parts, args.files, context)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    threading.Timer(LIFETIME, lambda: os._exit(1)).start()
    threading.Thread(target=player.serve, args=(listener,), daemon=True).start()
    record(f"PORT {listener.getsockname()[1]}")
    sys.stdin.buffer.read()
    with player.lock:
        connections = list(player.connections)
    for thread in connections:
        thread.join(5)
    os._exit(0)


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("script")
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--files", default=".")
    main(p.parse_args())
