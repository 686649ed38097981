"""The local service itself: what the client tests rely on (ranges, faults,
credentials, uploads, repository definitions, the request log, TLS and the
RPM repository)."""

import hashlib
import http.client
import json
import socket
import ssl
import time
import urllib.parse

from harness import (ALICE, ALICE_TOKEN, BOB, BOB_TOKEN, FILE_A, QuarnTestCase, basic_auth,
                     expected_bytes)

ALICE_AUTH = basic_auth(ALICE, ALICE_TOKEN)


class Client:
    """A bare HTTP client: one connection per request, nothing hidden."""

    def __init__(self, test):
        self.test = test
        u = urllib.parse.urlsplit(test.server_url)
        self.host, self.port, self.tls = u.hostname, u.port, u.scheme == "https"

    def conn(self):
        if self.tls:
            ctx = ssl.create_default_context(cafile=self.test.ca_file)
            return http.client.HTTPSConnection(self.host, self.port, context=ctx, timeout=30)
        return http.client.HTTPConnection(self.host, self.port, timeout=30)

    def request(self, method, path, headers=None, body=None, auth=ALICE_AUTH):
        c = self.conn()
        hdrs = dict(headers or {})
        if auth is not None:
            hdrs["Authorization"] = auth
        c.request(method, path, body=body, headers=hdrs)
        resp = c.getresponse()
        try:
            data = resp.read()
        except http.client.IncompleteRead as e:
            data = e.partial
            resp.incomplete = True
        c.close()
        return resp, data


class DevServerTestCase(QuarnTestCase):
    def setUp(self):
        super().setUp()
        self.http = Client(self)


class RangeTest(DevServerTestCase):
    def test_ranges_on_a_100_byte_file(self):
        content = self.add_file("prod-a/base/f.bin", 100, seed=3)
        cases = [
            # Range header, status, Content-Range, slice of the content
            (None, 200, None, slice(0, 100)),
            ("bytes=0-9", 206, "bytes 0-9/100", slice(0, 10)),
            ("bytes=90-200", 206, "bytes 90-99/100", slice(90, 100)),
            ("bytes=99-", 206, "bytes 99-99/100", slice(99, 100)),
            ("bytes=-10", 206, "bytes 90-99/100", slice(90, 100)),
            ("bytes=5-2", 200, None, slice(0, 100)),  # malformed: whole file
            ("bytes=100-150", 416, "bytes */100", None),
        ]
        for rng, status, content_range, part in cases:
            with self.subTest(range=rng):
                resp, body = self.http.request("GET", "/download/prod-a/base/f.bin",
                                               {"Range": rng} if rng else {})
                self.assertEqual(resp.status, status)
                self.assertEqual(resp.getheader("Content-Range"), content_range)
                if part is not None:
                    self.assertEqual(body, content[part])
                    self.assertEqual(int(resp.getheader("Content-Length")), len(body))

    def test_head_size_and_catalogue_fixture(self):
        path, size, seed = FILE_A
        resp, _ = self.http.request("HEAD", "/download/" + path)
        self.assertEqual((resp.status, resp.getheader("Content-Length")), (200, str(size)))
        _, body = self.http.request("GET", "/files/" + path)
        self.assertEqual(body, expected_bytes(size, seed))


class FaultTest(DevServerTestCase):
    def test_status_sequence_then_normal_answers(self):
        self.set_faults([{"path": "/api/v1/products", "actions": [503, {"status": 500, "body": "oops"}, "pass"]}])
        got = []
        for _ in range(4):
            resp, body = self.http.request("GET", "/api/v1/products")
            got.append((resp.status, resp.getheader("Content-Type")))
        self.assertEqual(got, [(503, "application/json"), (500, "text/plain; charset=utf-8"),
                               (200, "application/json"), (200, "application/json")])
        self.assertEqual([r["fault"] is not None for r in self.requests()], [True, True, True, False])

    def test_repeat_last_prefix_and_client_messages(self):
        self.set_faults([{"path": "/api/", "match": "prefix", "repeat_last": True,
                          "actions": [{"client_messages": ["first", "second"]}]}])
        for path in ("/api/v1/products", "/api/v1/products/prod-a"):
            resp, _ = self.http.request("GET", path)
            self.assertEqual(resp.status, 200)
            self.assertEqual(resp.headers.get_all("X-Client-Message"), ["first", "second"])

    def test_error_body_and_request_id(self):
        resp, body = self.http.request("GET", "/api/v1/products/nope")
        doc = json.loads(body)
        self.assertEqual(resp.status, 404)
        self.assertEqual(resp.getheader("Content-Type"), "application/json")
        self.assertEqual((doc["code"], doc["error"]), (404, "Not Found"))
        self.assertEqual(doc["request_id"], resp.getheader("Request-Id"))

    def test_drop_before_answering(self):
        self.set_faults([{"path": "/register", "actions": ["drop"]}])
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.http.request("GET", "/register")
        self.assertEqual(self.requests()[0]["status"], None)

    def test_download_faults_by_range_start(self):
        content = self.add_file("prod-a/base/big.bin", 3000, seed=5)
        self.set_faults([
            {"path": "/download/prod-a/base/big.bin", "range_start": 1000, "actions": [404]},
            {"path": "/download/prod-a/base/big.bin", "range_start": 2000, "actions": [{"short_body": 10}]},
            {"path": "/download/prod-a/base/big.bin", "range_start": 0, "actions": [{"ignore_range": True}]},
            {"path": "/download/prod-a/base/big.bin", "range_start": 500, "actions": [{"drop_after": 7}]},
        ])
        get = lambda a, b: self.http.request("GET", "/download/prod-a/base/big.bin", {"Range": f"bytes={a}-{b}"})
        resp, _ = get(1000, 1999)
        self.assertEqual(resp.status, 404)
        resp, body = get(2000, 2999)
        self.assertEqual((resp.status, resp.getheader("Content-Length"), body), (206, "1000", content[2000:2010]))
        resp, body = get(0, 999)
        self.assertEqual((resp.status, body), (200, content))
        try:
            resp, body = get(500, 999)
            self.assertLess(len(body), 500)
        except ConnectionError:
            pass  # a reset may also surface as an error
        resp, body = get(1000, 1999)  # each rule had one action
        self.assertEqual((resp.status, body), (206, content[1000:2000]))

    def test_head_without_or_with_zero_content_length(self):
        self.add_file("prod-a/base/h.bin", 50)
        self.set_faults([{"method": "HEAD", "path": "/download/prod-a/base/h.bin",
                          "actions": [{"no_content_length": True}, {"content_length": 0}]}])
        resp, _ = self.http.request("HEAD", "/download/prod-a/base/h.bin")
        self.assertIsNone(resp.getheader("Content-Length"))
        resp, _ = self.http.request("HEAD", "/download/prod-a/base/h.bin")
        self.assertEqual(resp.getheader("Content-Length"), "0")

    def test_bad_rules_are_refused(self):
        for rules in ([{"actions": [503]}], [{"path": "/x", "actions": []}], {"path": "/x"},
                      [{"path": "/x", "match": "glob", "actions": [503]}]):
            with self.subTest(rules=rules), self.assertRaises(RuntimeError):
                self.set_faults(rules)


class HostileFaultTest(DevServerTestCase):
    """The faults that play a hostile service: generated, endless, slow and raw bodies,
    a huge header, another file under any name, and a second listener."""

    listen = ("http:0",)

    def test_generated_raw_and_huge_answers(self):
        self.set_faults([{"path": "/api/v1/products", "actions": [
            {"repeat": {"head": "[", "unit": "1,", "count": 3, "tail": "2]"}},
            {"status": 409, "body": "\u001b\u00ff\r", "body_encoding": "latin-1",
             "client_messages": ["a\u0007\u00fe"]},
            {"huge_header": 200000}]}])
        resp, body = self.http.request("GET", "/api/v1/products")
        self.assertEqual((resp.getheader("Content-Length"), body), ("9", b"[1,1,1,2]"))
        resp, body = self.http.request("GET", "/api/v1/products")
        self.assertEqual((resp.status, body), (409, b"\x1b\xff\r"))
        self.assertEqual(resp.getheader("X-Client-Message"), "a\x07\xfe")  # latin-1: one byte each
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=30) as sock:
            sock.sendall(b"GET /api/v1/products HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            raw = b"".join(iter(lambda: sock.recv(65536), b""))
        self.assertIn(b"\r\nX-Huge: " + b"h" * 200000 + b"\r\n", raw)

    def test_endless_body_is_chunked_and_drip_paces_it(self):
        self.set_faults([{"path": "/register", "actions": [{"repeat": {"head": "<", "unit": "ab"}, "drip": 20}]}])
        c = self.http.conn()
        c.request("GET", "/register")
        resp = c.getresponse()
        self.assertEqual((resp.status, resp.getheader("Transfer-Encoding")), (200, "chunked"))
        start = time.monotonic()
        self.assertEqual(resp.read(21), b"<" + b"ab" * 10)
        self.assertGreater(time.monotonic() - start, 0.5)  # 21 bytes at 20 bytes a second
        c.close()

    def test_file_alias_and_second_listener(self):
        content = self.add_file("prod-b/main/pub/real.bin", 50, seed=2)
        self.set_faults([{"path": "/download/prod-b/main/pub/", "match": "prefix",
                          "actions": [{"file": "prod-b/main/pub/real.bin"}], "repeat_last": True}])
        c = http.client.HTTPConnection("127.0.0.1", self.server.extra_ports[0], timeout=30)
        c.request("GET", "/download/prod-b/main/pub/" + "n" * 300 + "%0A.bin")
        resp = c.getresponse()
        self.assertEqual((resp.status, resp.read()), (200, content))
        c.close()
        self.assertEqual([r["port"] for r in self.requests()], [self.server.extra_ports[0]])


class RequestLogTest(DevServerTestCase):
    """Each test sees only its own requests: what an earlier test left in
    flight (held by a delay, paced by a drip) is neither logged after the
    reset that starts the next test nor held on by the server."""

    def held_request(self, action):
        """A /register request in flight, held by `action`; returns its connection."""
        self.set_faults([{"path": "/register", "actions": [action]}])
        c = self.http.conn()
        c.request("GET", "/register", headers={"Authorization": ALICE_AUTH})
        self.server.await_held()
        return c

    def test_a_request_in_flight_at_a_reset_is_dropped_and_not_logged(self):
        cases = (
            ("delay", {"delay": 600}),
            ("drip", {"repeat": {"head": "<", "unit": "ab"}, "drip": 2}),
        )
        for name, action in cases:
            with self.subTest(name):
                self.server.reset()
                c = self.held_request(action)
                self.server.reset()  # the next test starts
                # The connection ends now, not when the action would end it.
                c.sock.settimeout(60)
                with self.assertRaises((http.client.HTTPException, ConnectionError)):
                    resp = c.getresponse()
                    resp.read()
                    raise AssertionError(f"answered {resp.status} after the reset")
                c.close()
                self.http.request("GET", "/api/v1/products")
                self.assertEqual([r["path"] for r in self.requests()], ["/api/v1/products"])

    def test_await_requests_returns_once_they_arrived(self):
        self.http.request("GET", "/api/v1/products")
        self.http.request("HEAD", "/download/prod-b/main/pub/readme.bin", auth=None)
        found = self.await_requests("HEAD", "/download/", count=1, timeout=60)
        self.assertEqual([(r["method"], r["path"]) for r in found],
                         [("HEAD", "/download/prod-b/main/pub/readme.bin")])
        with self.assertRaises(AssertionError):
            self.await_requests("GET", "/download/", count=1, timeout=0.2)


class CredentialsTest(DevServerTestCase):
    def test_who_may_fetch_what(self):
        self.add_file("prod-a/base/p.bin", 10)
        self.add_file("prod-b/main/p.bin", 10)
        cases = [
            # auth, path, status
            (None, "/download/prod-b/main/p.bin", 200),            # public, anonymous
            (basic_auth("", ""), "/download/prod-b/main/p.bin", 200),
            (None, "/download/prod-a/base/p.bin", 401),            # private, anonymous
            (basic_auth(BOB, BOB_TOKEN), "/download/prod-a/base/p.bin", 404),
            (ALICE_AUTH, "/download/prod-a/base/p.bin", 200),
            (basic_auth(ALICE, "wrong"), "/download/prod-b/main/p.bin", 401),
            (basic_auth("", ALICE_TOKEN), "/api/v1/products", 401),
            (None, "/register", 401),
            (basic_auth(BOB, BOB_TOKEN), "/register", 200),
            (basic_auth(BOB, BOB_TOKEN), "/api/v1/products/prod-a", 404),
        ]
        for auth, path, status in cases:
            with self.subTest(auth=auth, path=path):
                resp, _ = self.http.request("GET", path, auth=auth)
                self.assertEqual(resp.status, status)

    def test_product_lists_depend_on_the_caller(self):
        cases = [
            (None, "", ["prod-b", "prod-old"]),
            (ALICE_AUTH, "", ["prod-a", "prod-b", "prod-c", "prod-old", "prod-blank"]),
            (ALICE_AUTH, "?type=public", ["prod-b", "prod-old"]),
            (None, "?type=unlisted", ["prod-unlisted"]),
        ]
        for auth, query, ids in cases:
            with self.subTest(auth=auth, query=query):
                _, body = self.http.request("GET", "/api/v1/products" + query, auth=auth)
                self.assertEqual([p["id"] for p in json.loads(body)], ids)


class UploadTest(DevServerTestCase):
    def test_upload_is_stored_logged_and_served(self):
        data = bytes(range(256)) * 4000
        resp, body = self.http.request("POST", "/api/v1/upload/prod-a/base/Packages/x/tool.rpm", body=data)
        self.assertEqual(resp.status, 201)
        self.assertEqual(json.loads(body)["sha256"], hashlib.sha256(data).hexdigest())
        _, served = self.http.request("GET", "/files/prod-a/base/Packages/x/tool.rpm")
        self.assertEqual(served, data)
        r = self.requests("POST")[0]
        self.assertEqual((r["body_len"], r["sha256"], r["auth"]),
                         (len(data), hashlib.sha256(data).hexdigest(), (ALICE, ALICE_TOKEN)))
        self.assertEqual(r["headers"]["content-length"], str(len(data)))

    def test_upload_refused_without_valid_credentials(self):
        for auth in (None, basic_auth(ALICE, "wrong")):
            resp, _ = self.http.request("POST", "/api/v1/upload/prod-a/base/y.bin", body=b"abc", auth=auth)
            self.assertEqual(resp.status, 401)
        resp, _ = self.http.request("GET", "/files/prod-a/base/y.bin")
        self.assertEqual(resp.status, 404)


class RepositoryDefinitionsTest(DevServerTestCase):
    def test_answer_shows_query_and_credentials(self):
        _, body = self.http.request("GET", "/api/v1/repolist/aws-marketplace/prod-a/base"
                                           "?osid=el&osversion=9.4&arch=x86_64&a=1&b=x+y")
        text = body.decode()
        self.assertIn("# osid=el osversion=9.4 arch=x86_64 provider=aws-marketplace opts=a=1&b=x+y\n", text)
        self.assertIn("[prod-a-base]\n", text)
        self.assertNotIn("[prod-a-extras]", text)
        self.assertIn(f"baseurl={self.server_url}/repos/prod-a/base/\n", text)
        self.assertIn(f"username={ALICE}\npassword={ALICE_TOKEN}\n", text)

    def test_anonymous_answer_has_no_credentials_and_failures(self):
        resp, body = self.http.request("GET", "/api/v1/dnf-config/prod-b?osid=el&osversion=9&arch=", auth=None)
        self.assertEqual(resp.status, 200)
        self.assertNotIn("username=", body.decode())
        for path, status in (("/api/v1/repolist/nope/prod-a", 404), ("/api/v1/dnf-config/prod-a/nope", 404),
                             ("/api/v1/dnf-config/prod-secret", 404)):
            with self.subTest(path=path):
                self.assertEqual(self.http.request("GET", path)[0].status, status)
        _, body = self.http.request("GET", "/api/v1/dnf-config/prod-blank")
        self.assertEqual(body.strip(), b"")


class TLSTest(DevServerTestCase):
    tls = True

    def test_https_with_the_test_ca(self):
        self.assertTrue(self.server_url.startswith("https://127.0.0.1:"))
        resp, body = self.http.request("GET", "/api/v1/dnf-config/prod-b")
        self.assertEqual(resp.status, 200)
        self.assertIn(f"baseurl={self.server_url}/repos/prod-b/main/", body.decode())
        plain = ssl.create_default_context()
        c = http.client.HTTPSConnection("127.0.0.1", self.http.port, context=plain, timeout=30)
        with self.assertRaises(ssl.SSLError):
            c.request("GET", "/api/v1/products")
        c.close()


class RPMRepositoryTest(DevServerTestCase):
    needs_rpm_repo = True

    def test_repository_metadata_needs_credentials(self):
        resp, body = self.http.request("GET", "/repos/prod-a/base/repodata/repomd.xml")
        self.assertEqual(resp.status, 200)
        self.assertIn(b"<repomd", body)
        self.assertEqual(self.http.request("GET", "/repos/prod-a/base/repodata/repomd.xml", auth=None)[0].status, 401)
        self.assertEqual(self.http.request("GET", "/repos/prod-a/base/../../etc/passwd")[0].status, 404)
