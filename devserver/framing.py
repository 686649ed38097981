"""One HTTP exchange on the wire: reading the request body, writing the answer
and recording both in the request log.

Every answer to a parsed request goes out through `begin`, so each one is
logged before its first byte (a client that has its answer finds its request
in the log) and carries the Request-Id and the headers the fault action adds.
"""

import hashlib
import http.server
import json
import socket
import ssl
import struct
import time
import uuid

from faults import Action

COPY_BLOCK = 256 * 1024
KEPT_BODY = 1 << 20  # a body read into memory is kept up to this size


class Dropped(Exception):
    """The connection was closed on purpose; nothing more is sent."""


class Exchange(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "quarn-devserver/1"
    timeout = 120

    @property
    def state(self):
        return self.server.state

    def setup(self):
        # The handshake is done here, in the connection's own thread, so a
        # client that never finishes it holds up nobody else.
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

    # --- the request log --------------------------------------------------------

    def open_record(self):
        """Starts the log entry of the request just parsed; the answer completes it."""
        self.request_id = uuid.uuid4().hex
        self.generation = self.state.generation
        self.action = Action()
        self.extra_headers = []
        self.logged = False
        self.raw_path, _, self.query = self.path.partition("?")
        self.entry = {
            "id": self.request_id,
            "time": time.time(),
            "method": self.command,
            "path": self.raw_path,
            "query": self.query,
            "headers": self.header_dict(),
            "client": self.client_address[0],
            "port": self.server.server_address[1],
            "body_len": 0,
            "sha256": None,
            "status": None,
            "fault": None,
        }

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
        self.state.record(self.entry, self.generation)

    # --- the request body ---------------------------------------------------------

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
        """Reads the whole body, feeding `sink`; records length and sha256.

        It is read even when the answer ignores it, so that the next request
        on a kept-alive connection starts where it should."""
        digest = hashlib.sha256()
        n = 0
        chunks = [] if sink is None else None
        for data in self.iter_body():
            n += len(data)
            digest.update(data)
            if sink is not None:
                sink.write(data)
            elif n <= KEPT_BODY:
                chunks.append(data)
        self.entry["body_len"] = n
        if n:
            self.entry["sha256"] = digest.hexdigest()
        return b"".join(chunks) if chunks is not None else None

    # --- answers ------------------------------------------------------------------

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
        """Writes body bytes, paced when the fault action drips."""
        if not data:
            return
        rate = self.action.drip_rate()
        step = len(data) if rate <= 0 else max(1, int(rate) // 10)  # about ten writes a second
        for i in range(0, len(data), step):
            piece = data[i:i + step]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
            if rate > 0:
                self.pause(len(piece) / rate)

    def pause(self, seconds):
        """Waits `seconds`, or drops the connection once a reset has started
        another test: what an earlier test left in flight must not hold on."""
        if self.state.wait_while_current(self.generation, seconds):
            self.drop()

    def json_answer(self, status, value, headers=()):
        body = json.dumps(value, indent=2) + "\n"
        self.answer(status, body, "application/json", headers)

    def error(self, status, message, headers=()):
        reason = self.responses.get(status, ("Error",))[0]
        self.json_answer(status, {"code": status, "error": reason, "message": message,
                                  "request_id": self.request_id}, headers)

    def drop(self, reset=False):
        """Ends the connection here, mid-answer or before it; raises Dropped."""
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
