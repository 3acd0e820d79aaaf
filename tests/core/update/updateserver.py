#!/usr/bin/python3
"""Serves an update server's directory over HTTPS on loopback, for the update tests.

    updateserver.py ROOT --cert PEM --key KEY [--redirect PATH=LOCATION]... [--stall PATH]...
                    [--endless PATH]...

Files under ROOT are served at their paths (ROOT/update/ketramail/version.txt at
/update/ketramail/version.txt); a missing one gets 404. A second listener speaks
plain HTTP and serves the same files, so that a test sees whether a client followed
a redirect into the clear.

    --redirect PATH=LOCATION   PATH answers "302 Found" to LOCATION, in which
                               {port} and {plain} stand for the two listeners' ports
    --stall PATH               PATH answers 200 with a length, then nothing more
                               until the client gives up
    --endless PATH             PATH answers 200 without a length and sends "x"
                               without end, until the client hangs up; the record
                               then gets "ENDLESS <path> <bytes sent>"

On standard output: "PORT <https port> <plain port>" once both listen on 127.0.0.1,
then one line per request as it arrives, before it is answered:

    GET <path>           a request over HTTPS (the path as the client sent it)
    PLAIN GET <path>     a request over plain HTTP
    TLS refused          a TLS handshake that failed

Once standard input closes it exits; after two minutes in any case."""

import argparse
import http.server
import os
import ssl
import sys
import threading
import time

LIFETIME = 120

output = threading.Lock()


def record(entry):
    with output:
        sys.stdout.write(entry + "\n")
        sys.stdout.flush()


class Handler(http.server.SimpleHTTPRequestHandler):
    def setup(self):
        context = self.server.tls
        if context is not None:
            try:
                self.request = context.wrap_socket(self.request, server_side=True)
            except (ssl.SSLError, OSError):
                record("TLS refused")
                raise
        super().setup()

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        record(("PLAIN " if self.server.tls is None else "") + "GET " + self.path)
        options = self.server.options
        if self.path in options.redirects:
            location = options.redirects[self.path].format(
                port=options.ports[0], plain=options.ports[1])
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path in options.endless:
            self.send_response(200)
            self.end_headers()
            sent = 0
            chunk = b"x" * 16384
            try:
                while sent < 1 << 30:
                    self.wfile.write(chunk)
                    sent += len(chunk)
            except OSError:
                pass
            record("ENDLESS %s %d" % (self.path, sent))
            self.close_connection = True
            return
        if self.path in options.stalls:
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.flush()
            time.sleep(LIFETIME)
            return
        super().do_GET()

    def do_HEAD(self):
        self.send_error(405)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, options, tls):
        self.options = options
        self.tls = tls
        super().__init__(("127.0.0.1", 0),
                         lambda *a: Handler(*a, directory=options.root))

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--redirect", action="append", default=[])
    parser.add_argument("--stall", action="append", default=[])
    parser.add_argument("--endless", action="append", default=[])
    options = parser.parse_args()
    options.redirects = dict(r.split("=", 1) for r in options.redirect)
    options.stalls = set(options.stall)
    options.endless = set(options.endless)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    secure = Server(options, context)
    plain = Server(options, None)
    options.ports = (secure.server_address[1], plain.server_address[1])
    for server in (secure, plain):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    record("PORT %d %d" % options.ports)

    def expire():
        time.sleep(LIFETIME)
        os._exit(0)

    threading.Thread(target=expire, daemon=True).start()
    sys.stdin.read()
    with output:
        sys.stdout.flush()
        os._exit(0)


if __name__ == "__main__":
    main()
