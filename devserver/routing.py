"""Which code answers a request: control requests go to the control interface
untouched by faults; every other request first meets the fault rules, then the
service endpoint its method and path name."""

import socket

import dnfconfig
import fault_actions
import files
import products
import ranges
from control import control
from faults import Action
from framing import Dropped, Exchange
from upload import upload

UPLOAD = "/api/v1/upload/"

# (match, path, endpoint) for GET and HEAD, first match wins; an endpoint is
# called with the path after `path` ("" for an exact match).
READS = [
    ("exact", "/register", products.register),
    ("exact", "/api/v1/products", products.list_products),
    ("prefix", "/api/v1/products/", products.product_detail),
    ("prefix", "/api/v1/dnf-config/", dnfconfig.default_provider),
    ("prefix", "/api/v1/repolist/", dnfconfig.named_provider),
    ("prefix", "/download/", files.serve_stored),
    ("prefix", "/files/", files.serve_stored),
    ("prefix", "/repos/", files.serve_repo),
]


class Handler(Exchange):
    def do_GET(self):
        self.dispatch()

    do_HEAD = do_POST = do_PUT = do_DELETE = do_PATCH = do_GET

    def dispatch(self):
        self.open_record()
        try:
            if self.raw_path.startswith("/_control/"):
                control(self)
                return
            start = ranges.range_start(self.headers.get("Range"))
            fields, rule = self.state.faults.take(self.command, self.raw_path, start)
            if fields is not None:
                self.entry["fault"] = {"rule": rule, "action": fields}
            fault_actions.play(self, Action(fields), route)
        except (Dropped, ConnectionError, socket.timeout):
            self.close_connection = True
        finally:
            if not self.logged:
                self.log_entry(self.entry.get("status"))


def route(ex):
    """The normal answer. An upload reads its own body (streamed to disk);
    every other endpoint has the body read, and so logged, first."""
    path, method = ex.raw_path, ex.command
    if path.startswith(UPLOAD):
        if method != "POST":
            ex.read_body()
            return ex.error(405, "use POST to upload")
        return upload(ex, path[len(UPLOAD):])
    ex.read_body()
    if method in ("GET", "HEAD"):
        for match, prefix, endpoint in READS:
            if path == prefix if match == "exact" else path.startswith(prefix):
                return endpoint(ex, path[len(prefix):])
    ex.error(404, f"no such endpoint: {method} {path}")
