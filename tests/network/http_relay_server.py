#!/usr/bin/env python3
"""A small HTTP relay to test Cantrel's HTTP relay against (standard library only).

Usage:
  http_relay_server.py [--port PORT] [--tls CERT KEY] [--log FILE]
                       [--mode MODE] [--control FILE] [--delay-ms MS]
                       [--user U --password P | --bearer T] [--idle-close-ms MS]
                       [--connections FILE]

  --port PORT      port on 127.0.0.1 to listen on; 0 (the default) picks a free one
  --tls CERT KEY   answer HTTPS with this certificate and key (PEM files)
  --log FILE       append one line per request:
                     HH:MM:SS.ffffff METHOD PATH?QUERY body=<body> [type=<content type>] client=<port>
                   (wall clock, microseconds; type only when the request has
                   one; client is the client's port, so lines with the same
                   client came over one connection)
  --connections FILE  append "client=<port>" for each connection taken
                   (after the TLS handshake, with --tls)
  --mode MODE      how to answer (default ok):
                     ok        200 "ok"
                     slow      200 "ok" after --delay-ms
                     error     500
                     notfound  404
                     redirect  302 to /elsewhere
                     drop      close the connection without an answer
                     silent    never answer (the connection stays open)
  --control FILE   read the mode from this file at every request (its first
                   word); --mode when the file is missing or empty
  --delay-ms MS    the delay of the slow mode (default 1000)
  --user U --password P   ask for HTTP basic authentication (401 otherwise)
  --bearer T              ask for "Authorization: Bearer T" (401 otherwise)
  --idle-close-ms MS      close a kept-alive connection after MS without a
                          request, as servers do (default: keep it open)

The first line on standard output, flushed, is "listening on 127.0.0.1:PORT".
Answers are HTTP/1.1 with keep-alive. The server runs until it is killed.
"""

import argparse
import base64
import datetime
import http.server
import socket
import ssl
import sys
import threading
import time

MODES = ("ok", "slow", "error", "notfound", "redirect", "drop", "silent")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "RelaySim/1"

    def setup(self):
        idle = self.server.options.idle_close_ms
        if idle is not None:
            self.timeout = idle / 1000.0
        super().setup()
        connections = self.server.options.connections
        if connections:
            with self.server.log_lock, open(connections, "a", encoding="utf-8") as f:
                f.write("client=%d\n" % self.client_address[1])

    def log_message(self, format, *args):  # quiet: the --log file says it all
        pass

    def mode(self):
        control = self.server.options.control
        if control:
            try:
                with open(control, encoding="utf-8") as f:
                    words = f.read().split()
                if words:
                    return words[0]
            except OSError:
                pass
        return self.server.options.mode

    def log_request_line(self, body):
        log = self.server.options.log
        if not log:
            return
        stamp = datetime.datetime.now().strftime("%H:%M:%S.%f")
        text = body.decode("utf-8", "replace").replace("\n", "\\n")
        kind = self.headers.get("Content-Type")
        line = "%s %s %s body=%s %sclient=%d\n" % (
            stamp, self.command, self.path, text,
            "type=%s " % kind if kind else "", self.client_address[1])
        with self.server.log_lock, open(log, "a", encoding="utf-8") as f:
            f.write(line)

    def authorized(self):
        o = self.server.options
        given = self.headers.get("Authorization", "")
        if o.bearer is not None:
            return given == "Bearer " + o.bearer
        if o.user is not None:
            token = base64.b64encode(
                ("%s:%s" % (o.user, o.password or "")).encode()).decode()
            return given == "Basic " + token
        return True

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.wfile.flush()

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.log_request_line(body)
        mode = self.mode()
        if mode == "drop":
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if mode == "silent":
            # Hold the connection open without a word until the client goes.
            self.connection.settimeout(None)
            while self.connection.recv(4096):
                pass
            self.close_connection = True
            return
        if not self.authorized():
            self.answer(401, b"unauthorized",
                        [("WWW-Authenticate", 'Basic realm="relay"')])
            return
        if mode == "slow":
            time.sleep(self.server.options.delay_ms / 1000.0)
        if mode == "error":
            self.answer(500, b"broken")
        elif mode == "notfound":
            self.answer(404, b"no such thing")
        elif mode == "redirect":
            self.answer(302, b"", [("Location", "/elsewhere")])
        else:
            self.answer(200, b"ok")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls = None

    def finish_request(self, request, client_address):
        # The TLS handshake runs in the connection's own thread, so a client
        # that refuses the certificate does not hold up the others.
        if self.tls:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # a client gone mid-request is no news here


def main():
    parser = argparse.ArgumentParser(
        description="A small HTTP relay to test against.",
        epilog="See the module docstring for the modes and the log format.")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--log")
    parser.add_argument("--mode", choices=MODES, default="ok")
    parser.add_argument("--control")
    parser.add_argument("--delay-ms", type=int, default=1000)
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--bearer")
    parser.add_argument("--idle-close-ms", type=int)
    parser.add_argument("--connections")
    options = parser.parse_args()
    if options.bearer is not None and options.user is not None:
        parser.error("--bearer and --user exclude each other")

    server = Server(("127.0.0.1", options.port), Handler)
    server.options = options
    server.log_lock = threading.Lock()
    if options.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.tls[0], options.tls[1])
        server.tls = context
    print("listening on 127.0.0.1:%d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
