#!/usr/bin/env python3
"""A local stand-in for the repository service, for tests and the demo.

Run: python3 devserver/server.py --port 0 --catalog devserver/catalog
Prints "LISTENING <port>" once it accepts connections. See README.md.

This file is the entry point: the command line and the listeners. The layout
of the other modules is in README.md.
"""

import argparse
import http.server
import os
import shutil
import signal
import socket
import ssl
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from catalog import Catalog  # noqa: E402
from routing import Handler  # noqa: E402
from state import State  # noqa: E402


class Server(http.server.ThreadingHTTPServer):
    """One listener. TLS is wrapped here but its handshake happens in the
    connection's thread (framing.Exchange.setup), so a silent client cannot
    stall the accept loop; clients that hang up are not worth a traceback."""

    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, addr, state, ssl_context):
        self.state = state
        self.ssl_context = ssl_context
        super().__init__(addr, Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        if self.ssl_context is not None:
            sock = self.ssl_context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, ssl.SSLError, socket.timeout, OSError)):
            return
        super().handle_error(request, client_address)


def parse_args(argv):
    ap = argparse.ArgumentParser(description="Local stand-in of the repository service")
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--catalog", default=os.path.join(here, "catalog"))
    ap.add_argument("--data-dir", help="where downloads and uploads live (default: a temp dir)")
    ap.add_argument("--repo-root", help="an RPM repository served under /repos/PRODUCT/REPO/")
    ap.add_argument("--log", help="append one JSON line per request to this file")
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--listen", action="append", default=[], metavar="SCHEME:PORT",
                    help="one more listener (http or https) sharing state and log; repeatable")
    return ap.parse_args(argv)


def extra_listeners(values, has_cert):
    """[(port, tls)] of the --listen values; https needs --tls-cert and --tls-key."""
    out = []
    for value in values:
        scheme, _, port = value.partition(":")
        if scheme not in ("http", "https") or not port.isdigit():
            sys.exit(f"--listen takes http:PORT or https:PORT, not {value!r}")
        if scheme == "https" and not has_cert:
            sys.exit("--listen https:PORT needs --tls-cert and --tls-key")
        out.append((int(port), scheme == "https"))
    return out


def main(argv=None):
    args = parse_args(argv)
    if bool(args.tls_cert) != bool(args.tls_key):
        sys.exit("--tls-cert and --tls-key go together")
    own_data_dir = args.data_dir is None
    data_dir = args.data_dir or tempfile.mkdtemp(prefix="quarn-devserver-")
    extras = extra_listeners(args.listen, bool(args.tls_cert))
    state = State(Catalog(args.catalog), data_dir, args.repo_root, args.log)
    ctx = None
    if args.tls_cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls_cert, args.tls_key)
    server = Server((args.host, args.port), state, ctx)
    others = [Server((args.host, port), state, ctx if tls else None) for port, tls in extras]
    for other in others:
        threading.Thread(target=other.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    ports = [s.server_address[1] for s in [server, *others]]
    print("LISTENING " + " ".join(map(str, ports)), flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        for other in others:
            other.shutdown()
        for s in [server, *others]:
            s.server_close()
        if own_data_dir:
            shutil.rmtree(data_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
