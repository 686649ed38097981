#!/usr/bin/env python3
"""A local stand-in for the repository service, for tests and the demo.

Run: python3 devserver/server.py --port 0 --catalog devserver/catalog
Prints "LISTENING <port>" once it accepts connections. See README.md.
"""

import argparse
import base64
import binascii
import hashlib
import http.server
import ipaddress
import json
import os
import re
import shutil
import signal
import socket
import ssl
import struct
import sys
import tempfile
import threading
import time
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fixtures  # noqa: E402
import ranges  # noqa: E402
from catalog import Catalog  # noqa: E402
from faults import FaultError, FaultTable, encoder, kind_of, repeated_body  # noqa: E402
import versions  # noqa: E402

COPY_BLOCK = 256 * 1024
HOST_RE = re.compile(r"^(?:[A-Za-z0-9.\-]+|\[[0-9A-Fa-f:.]+\])(?::\d{1,5})?$")
CONTENT_TYPES = {".xml": "text/xml", ".gz": "application/gzip", ".rpm": "application/x-rpm",
                 ".txt": "text/plain", ".json": "application/json"}


class Dropped(Exception):
    """The connection was closed on purpose; nothing more is sent."""


class AuthFailed(Exception):
    pass


class State:
    """Everything the handlers share: catalogue, fault rules, request log, stores."""

    def __init__(self, catalog, data_dir, repo_root, log_path):
        self.catalog = catalog
        self.data_dir = data_dir
        self.store = os.path.join(data_dir, "store")
        self.repo_root = repo_root
        self.faults = FaultTable()
        self._lock = threading.Lock()
        self._log = []
        self._log_file = open(log_path, "a", encoding="utf-8") if log_path else None
        self.reset()

    def reset(self):
        self.faults.replace(self.catalog.faults)
        with self._lock:
            self._log = []
        shutil.rmtree(self.store, ignore_errors=True)
        os.makedirs(self.store, exist_ok=True)
        for f in self.catalog.files:
            self.create_file(f["path"], f["size"], f.get("seed", 1))

    def store_path(self, rel):
        """Maps a product/repo/path text onto the store, refusing escapes."""
        parts = [p for p in rel.split("/") if p not in ("", ".")]
        if not parts or ".." in parts:
            return None
        return os.path.join(self.store, *parts)

    def create_file(self, rel, size, seed):
        path = self.store_path(rel)
        if path is None or int(size) < 0:
            raise ValueError(f"bad fixture path or size: {rel!r} {size!r}")
        return fixtures.write_fixture(path, int(size), seed)

    def record(self, entry):
        line = json.dumps(entry, sort_keys=True)
        with self._lock:
            if not entry["path"].startswith("/_control/"):
                self._log.append(entry)
            if self._log_file:
                self._log_file.write(line + "\n")
                self._log_file.flush()

    def requests(self):
        with self._lock:
            return list(self._log)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "quarn-devserver/1"
    timeout = 120

    # --- plumbing -------------------------------------------------------------

    @property
    def state(self):
        return self.server.state

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(30)
            self.request.do_handshake()
        super().setup()

    def send_error(self, code, message=None, explain=None):
        """Requests the parser rejects still get a Request-Id and a JSON body."""
        rid = uuid.uuid4().hex
        body = json.dumps({"code": code, "error": self.responses.get(code, ("Error",))[0],
                           "message": message or "", "request_id": rid}).encode()
        self.close_connection = True
        self.send_response(code, message)
        self.send_header("Request-Id", rid)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD" and code >= 200 and code not in (204, 304):
            self.wfile.write(body)

    def log_message(self, fmt, *args):  # the JSON request log replaces the access log
        pass

    def do_GET(self):
        self.dispatch()

    do_HEAD = do_POST = do_PUT = do_DELETE = do_PATCH = do_GET

    def dispatch(self):
        self.request_id = uuid.uuid4().hex
        self.extra_headers = []
        self.mods = {}
        self.logged = False
        raw_path, _, query = self.path.partition("?")
        self.raw_path = raw_path
        self.query = query
        self.entry = {
            "id": self.request_id,
            "time": time.time(),
            "method": self.command,
            "path": raw_path,
            "query": query,
            "headers": self.header_dict(),
            "client": self.client_address[0],
            "port": self.server.server_address[1],
            "body_len": 0,
            "sha256": None,
            "status": None,
            "fault": None,
        }
        try:
            if raw_path.startswith("/_control/"):
                self.control()
                return
            start = ranges.range_start(self.headers.get("Range"))
            action, rule = self.state.faults.take(self.command, raw_path, start)
            if action is not None:
                self.entry["fault"] = {"rule": rule, "action": action}
            self.apply_fault(action or {})
        except Dropped:
            self.close_connection = True
        except (ConnectionError, BrokenPipeError, socket.timeout):
            self.close_connection = True
        finally:
            if not self.logged:
                self.log_entry(self.entry.get("status"))

    def header_dict(self):
        out = {}
        for name, value in self.headers.items():
            out[name] = out[name] + ", " + value if name in out else value
        return out

    def log_entry(self, status):
        if self.logged:
            return
        self.logged = True
        self.entry["status"] = status
        self.state.record(self.entry)

    def body_length(self):
        te = self.headers.get("Transfer-Encoding", "")
        if "chunked" in te.lower():
            return "chunked"
        cl = self.headers.get("Content-Length")
        if cl is None:
            return 0
        try:
            n = int(cl)
        except ValueError:
            return 0
        return max(n, 0)

    def iter_body(self):
        length = self.body_length()
        if length == "chunked":
            while True:
                line = self.rfile.readline(65537)
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass
                    return
                yield from self.read_exactly(size)
                self.rfile.readline(3)
            return
        yield from self.read_exactly(length)

    def read_exactly(self, length):
        """Yields the next `length` bytes of the request in blocks."""
        left = length
        while left:
            data = self.rfile.read(min(left, COPY_BLOCK))
            if not data:
                raise ConnectionError("body ended early")
            left -= len(data)
            yield data

    def read_body(self, sink=None):
        """Reads the whole body, feeding `sink`; records length and sha256."""
        digest = hashlib.sha256()
        n = 0
        chunks = [] if sink is None else None
        for data in self.iter_body():
            n += len(data)
            digest.update(data)
            if sink is not None:
                sink.write(data)
            elif n <= 1 << 20:
                chunks.append(data)
        self.entry["body_len"] = n
        if n:
            self.entry["sha256"] = digest.hexdigest()
        return b"".join(chunks) if chunks is not None else None

    # --- answers --------------------------------------------------------------

    def begin(self, status, headers):
        """Logs the request, then sends status line and headers."""
        self.log_entry(status)
        self.send_response(status)
        self.send_header("Request-Id", self.request_id)
        for name, value in headers:
            self.send_header(name, value)
        for name, value in self.extra_headers:
            self.send_header(name, value)
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()

    def answer(self, status, body=b"", content_type="text/plain; charset=utf-8", headers=()):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_stream(status, content_type, len(body), [body], headers)

    def send_stream(self, status, content_type, length, pieces, headers=()):
        """Sends a body made of `pieces`; chunked when `length` is None."""
        framing = ("Content-Length", str(length)) if length is not None else ("Transfer-Encoding", "chunked")
        self.begin(status, [("Content-Type", content_type), framing, *headers])
        if self.command == "HEAD":
            return
        for piece in pieces:
            self.write_body(piece, chunked=length is None)
        if length is None:
            self.wfile.write(b"0\r\n\r\n")

    def write_body(self, data, chunked=False):
        """Writes body bytes; a `drip` fault paces them at that many bytes per second."""
        if not data:
            return
        rate = float(self.mods.get("drip") or 0)
        step = len(data) if rate <= 0 else max(1, int(rate) // 10)  # about ten writes a second
        for i in range(0, len(data), step):
            piece = data[i:i + step]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
            if rate > 0:
                time.sleep(len(piece) / rate)

    def json_answer(self, status, value, headers=()):
        body = json.dumps(value, indent=2) + "\n"
        self.answer(status, body, "application/json", headers)

    def error(self, status, message, headers=()):
        reason = self.responses.get(status, ("Error",))[0]
        self.json_answer(status, {"code": status, "error": reason, "message": message,
                                  "request_id": self.request_id}, headers)

    def drop(self, reset=False):
        self.log_entry(self.entry.get("status"))
        self.close_connection = True
        try:
            self.wfile.flush()
        except OSError:
            pass
        try:
            if reset:
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            else:
                self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.connection.close()
        raise Dropped()

    # --- faults ---------------------------------------------------------------

    def apply_fault(self, action):
        self.mods = action
        kind = kind_of(action)
        if kind == "drop":
            self.drop(reset=bool(action.get("reset")))
        hdrs = action.get("headers") or []
        if isinstance(hdrs, dict):
            hdrs = list(hdrs.items())
        self.extra_headers.extend((str(k), str(v)) for k, v in hdrs)
        self.extra_headers.extend(("X-Client-Message", str(m)) for m in action.get("client_messages", []))
        if action.get("huge_header"):
            self.extra_headers.append(("X-Huge", "h" * int(action["huge_header"])))
        if action.get("delay"):
            time.sleep(float(action["delay"]))
        if kind == "answer":
            self.read_body()
            self.fault_answer(action)
            return
        self.route()

    def fault_answer(self, action):
        """The answer a fault gives in place of the normal one."""
        status = int(action.get("status", 200))
        encode = encoder(action)
        content_type = action.get("content_type", "text/plain; charset=utf-8")
        if "repeat" in action:
            length, pieces = repeated_body(action["repeat"], encode)
            self.send_stream(status, content_type, length, pieces)
        elif "json" in action:
            self.answer(status, json.dumps(action["json"]), action.get("content_type", "application/json"))
        elif "body" in action:
            self.answer(status, encode(action["body"]), content_type)
        elif status >= 400:
            self.error(status, f"fault injected for {self.raw_path}")
        else:
            self.answer(status, b"")

    # --- routing --------------------------------------------------------------

    def route(self):
        path = self.raw_path
        method = self.command
        if path.startswith("/api/v1/upload/"):
            if method != "POST":
                self.read_body()
                return self.error(405, "use POST to upload")
            return self.upload(path[len("/api/v1/upload/"):])
        self.read_body()
        if method in ("GET", "HEAD"):
            if path == "/register":
                return self.register()
            if path == "/api/v1/products":
                return self.list_products()
            if path.startswith("/api/v1/products/"):
                return self.product_detail(path[len("/api/v1/products/"):])
            if path.startswith("/api/v1/dnf-config/"):
                return self.dnf_config("default", path[len("/api/v1/dnf-config/"):])
            if path.startswith("/api/v1/repolist/"):
                provider, _, rest = path[len("/api/v1/repolist/"):].partition("/")
                return self.dnf_config(urllib.parse.unquote(provider), rest, named=True)
            for prefix in ("/download/", "/files/"):
                if path.startswith(prefix):
                    return self.serve_stored(path[len(prefix):])
            if path.startswith("/repos/"):
                return self.serve_repo(path[len("/repos/"):])
        self.error(404, f"no such endpoint: {method} {path}")

    # --- credentials ------------------------------------------------------------

    def caller(self):
        """The authenticated user name, None for anonymous; raises AuthFailed."""
        auth = self.headers.get("Authorization")
        if auth is None:
            return None
        scheme, _, value = auth.partition(" ")
        if scheme.lower() != "basic":
            raise AuthFailed("unsupported authorization scheme")
        try:
            decoded = base64.b64decode(value.strip(), validate=True).decode("utf-8")
        except (binascii.Error, UnicodeDecodeError):
            raise AuthFailed("malformed basic credentials")
        user, sep, token = decoded.partition(":")
        if not sep:
            raise AuthFailed("malformed basic credentials")
        if user == "" and token == "":
            return None
        if not self.state.catalog.check_user(user, token):
            raise AuthFailed("invalid user name or token")
        return user

    def caller_or_401(self):
        try:
            return True, self.caller()
        except AuthFailed as e:
            self.error(401, str(e), [("WWW-Authenticate", 'Basic realm="quarn"')])
            return False, None

    # --- service endpoints --------------------------------------------------------

    def register(self):
        ok, user = self.caller_or_401()
        if not ok:
            return
        if user is None:
            return self.error(401, "credentials required", [("WWW-Authenticate", 'Basic realm="quarn"')])
        self.json_answer(200, {"user": user, "registered": True})

    def list_products(self):
        ok, user = self.caller_or_401()
        if not ok:
            return
        params = urllib.parse.parse_qs(self.query)
        kind = params.get("type", [None])[0]
        if kind not in (None, "public", "unlisted"):
            return self.error(400, f"unknown product type {kind!r}")
        cat = self.state.catalog
        self.json_answer(200, [cat.list_entry(p) for p in cat.list_products(user, kind)])

    def product_detail(self, rest):
        ok, user = self.caller_or_401()
        if not ok:
            return
        pid = urllib.parse.unquote(rest)
        product = self.state.catalog.product_for(user, pid)
        if product is None:
            return self.error(404, f"product {pid} not found")
        self.json_answer(200, self.state.catalog.detail(product))

    def query_values(self):
        """The osid/osversion/arch values as sent, and the other pairs, raw."""
        values = {}
        others = []
        for pair in self.query.split("&") if self.query else []:
            key, _, value = pair.partition("=")
            if key in ("osid", "osversion", "arch") and key not in values:
                values[key] = value
            else:
                others.append(pair)
        return values, "&".join(others)

    def base_host(self):
        host = self.headers.get("Host", "")
        if not HOST_RE.match(host):
            host = f"127.0.0.1:{self.server.server_address[1]}"
        return ("https" if self.server.ssl_context else "http") + "://" + host

    def dnf_config(self, provider, rest, named=False):
        ok, user = self.caller_or_401()
        if not ok:
            return
        cat = self.state.catalog
        if named and provider not in cat.providers:
            return self.error(404, f"unknown provider {provider}")
        segments = [urllib.parse.unquote(s) for s in rest.split("/") if s]
        split = cat.split_product_repo(segments)
        product = cat.product_for(user, split[0]) if split else None
        if product is None:
            return self.error(404, f"product {'/'.join(segments)} not found")
        repo_id = split[1]
        if repo_id and cat.repo(product, repo_id) is None:
            return self.error(404, f"repository {repo_id} not found in product {product['id']}")
        if "dnfConfigText" in product:
            return self.answer(200, product["dnfConfigText"])
        values, opts = self.query_values()
        osid, osversion, arch = (values.get(k, "") for k in ("osid", "osversion", "arch"))
        lines = [f"# osid={osid} osversion={osversion} arch={arch} provider={provider} opts={opts}"]
        token = cat.users[user]["token"] if user else None
        for repo in product["repositories"]:
            if repo_id and repo["id"] != repo_id:
                continue
            section = f"{product['id']}-{repo['id']}".replace("/", "-")
            url = f"{self.base_host()}/repos/{urllib.parse.quote(product['id'])}/{urllib.parse.quote(repo['id'])}/"
            lines += ["", f"[{section}]", f"name={repo['name'] or section} ({osid} {osversion} {arch})",
                      f"baseurl={url}", "enabled=1", "gpgcheck=0"]
            if user:
                lines += [f"username={user}", f"password={token}"]
        self.answer(200, "\n".join(lines) + "\n")

    # --- files ----------------------------------------------------------------------

    def product_access(self, product_id, need_user=False):
        """Checks credentials and visibility; answers the failure and returns False."""
        ok, user = self.caller_or_401()
        if not ok:
            return False, None
        if need_user and user is None:
            self.error(401, "credentials required", [("WWW-Authenticate", 'Basic realm="quarn"')])
            return False, None
        if self.state.catalog.product_for(user, product_id) is None:
            if user is None and product_id in self.state.catalog.products:
                self.error(401, "credentials required", [("WWW-Authenticate", 'Basic realm="quarn"')])
            else:
                self.error(404, f"product {product_id} not found")
            return False, None
        return True, user

    def serve_stored(self, rest):
        rel = self.mods.get("file") or urllib.parse.unquote(rest)
        parts = [p for p in rel.split("/") if p]
        if len(parts) < 3:
            return self.error(404, "expected /PRODUCT/REPO/PATH")
        ok, _ = self.product_access(parts[0])
        if not ok:
            return
        path = self.state.store_path(rel)
        if path is None or not os.path.isfile(path):
            return self.error(404, f"file {rel} not found")
        self.send_file(path)

    def serve_repo(self, rest):
        parts = [urllib.parse.unquote(p) for p in rest.split("/") if p]
        if len(parts) < 2:
            return self.error(404, "expected /repos/PRODUCT/REPO/PATH")
        ok, _ = self.product_access(parts[0])
        if not ok:
            return
        product = self.state.catalog.products[parts[0]]
        if self.state.catalog.repo(product, parts[1]) is None:
            return self.error(404, f"repository {parts[1]} not found")
        inner = parts[2:]
        if self.state.repo_root is None or ".." in inner or "." in inner:
            return self.error(404, "no repository content")
        path = os.path.join(self.state.repo_root, *inner)
        if not os.path.isfile(path):
            return self.error(404, f"{'/'.join(inner)} not found")
        self.send_file(path)

    def send_file(self, path):
        mods = self.mods
        size = os.path.getsize(path)
        ctype = CONTENT_TYPES.get(os.path.splitext(path)[1], "application/octet-stream")
        headers = [("Content-Type", ctype), ("Accept-Ranges", "bytes")]
        etag, last_modified = mods.get("etag"), mods.get("last_modified")
        headers += [(k, v) for k, v in (("ETag", etag), ("Last-Modified", last_modified)) if v]
        headers += versions.digest_headers(path, mods.get("digest"))
        if self.command == "HEAD":
            if not mods.get("no_content_length"):
                headers.append(("Content-Length", str(mods.get("content_length", size))))
            return self.begin(200, headers)
        honour = not mods.get("ignore_conditions")
        if honour and not versions.preconditions_hold(self.headers, etag, last_modified):
            return self.error(412, "precondition failed", headers[2:])
        span = None
        if not mods.get("ignore_range") and (not honour or versions.if_range_holds(self.headers, etag, last_modified)):
            try:
                span = ranges.resolve(self.headers.get("Range"), size)
            except ranges.Unsatisfiable:
                return self.error(416, f"range not satisfiable for {size} bytes",
                                  [("Content-Range", f"bytes */{size}")])
        if span is None:
            start, end, status = 0, size - 1, 200
        else:
            start, end = span
            status = 206
            headers.append(("Content-Range", f"bytes {start}-{end}/{size}"))
        length = end - start + 1
        headers.append(("Content-Length", str(length)))
        limit = None
        for key in ("drop_after", "short_body"):
            if key in mods:
                limit = min(int(mods[key]), length)
                self.close_connection = True
        self.begin(status, headers)
        to_send = length if limit is None else limit
        with open(path, "rb") as f:
            f.seek(start)
            while to_send > 0:
                data = f.read(min(COPY_BLOCK, to_send))
                if not data:
                    break
                self.write_body(data)
                to_send -= len(data)
        if limit is not None:
            self.drop(reset="drop_after" in mods)

    def upload(self, rest):
        rel = urllib.parse.unquote(rest)
        parts = [p for p in rel.split("/") if p]
        path = self.state.store_path(rel)
        if len(parts) < 3 or path is None:
            self.read_body()
            return self.error(400, "expected /api/v1/upload/PRODUCT/REPO/PATH")
        os.makedirs(self.state.store, exist_ok=True)
        fd, tmp = tempfile.mkstemp(prefix=".upload-", dir=self.state.store)
        try:
            with os.fdopen(fd, "wb") as sink:
                self.read_body(sink)
            ok, _ = self.product_access(parts[0], need_user=True)
            if not ok:
                return
            os.makedirs(os.path.dirname(path), exist_ok=True)
            os.replace(tmp, path)
            tmp = None
        finally:
            if tmp is not None and os.path.exists(tmp):
                os.unlink(tmp)
        self.json_answer(201, {"path": "/files/" + "/".join(parts), "size": self.entry["body_len"],
                               "sha256": self.entry["sha256"] or hashlib.sha256(b"").hexdigest()})

    # --- control ----------------------------------------------------------------------

    def control(self):
        try:
            loopback = ipaddress.ip_address(self.client_address[0]).is_loopback
        except ValueError:
            loopback = False
        if not loopback:
            self.close_connection = True
            return self.error(403, "control endpoints answer loopback clients only")
        name = self.raw_path[len("/_control/"):]
        body = self.read_body()
        try:
            if self.command == "GET" and name == "requests":
                return self.json_answer(200, self.state.requests())
            if self.command == "GET" and name == "ping":
                return self.json_answer(200, {"ok": True})
            if self.command == "POST" and name == "reset":
                self.state.reset()
                return self.json_answer(200, {"ok": True})
            if self.command == "POST" and name == "faults":
                self.state.faults.replace(json.loads(body or b"[]"))
                return self.json_answer(200, {"ok": True})
            if self.command == "POST" and name == "files":
                wanted = json.loads(body or b"{}")
                digest = self.state.create_file(wanted["path"], wanted["size"], wanted.get("seed", 1))
                return self.json_answer(200, {"path": wanted["path"], "size": wanted["size"], "sha256": digest})
        except (ValueError, KeyError, TypeError, FaultError) as e:
            return self.error(400, f"bad control request: {e}")
        self.error(404, f"no control endpoint {self.command} {name}")


class Server(http.server.ThreadingHTTPServer):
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
