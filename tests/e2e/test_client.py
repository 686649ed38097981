"""The service client through the real binary: error messages, retries,
server messages, URLs and credentials, connection reuse, proxies and TLS."""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from harness import (PROD_A, PROD_B, USER_AGENT, QuarnTestCase, free_port, scratch_dir)

PRODUCTS = "/api/v1/products"
RETRY_BUDGET = 10.0


def fault(path, *actions, repeat_last=False, match="exact"):
    return {"path": path, "match": match, "actions": list(actions), "repeat_last": repeat_last}


class TCPCounter:
    """A loopback TCP relay in front of the server that counts the connections
    the client opens."""

    def __init__(self, target_port):
        self.target = ("127.0.0.1", target_port)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.connections = 0
        self._sockets = []
        self._stop = False
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        self.listener.settimeout(0.2)
        while not self._stop:
            try:
                client, _ = self.listener.accept()
            except (socket.timeout, OSError):
                continue
            self.connections += 1
            upstream = socket.create_connection(self.target)
            self._sockets += [client, upstream]
            for a, b in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def _pipe(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def close(self):
        self._stop = True
        self._thread.join()
        self.listener.close()
        for s in self._sockets:
            s.close()


class Tinyproxy:
    """tinyproxy on a loopback port, in the foreground, with its own log."""

    def __init__(self, extra_conf=""):
        self.dir = tempfile.mkdtemp(prefix="tinyproxy-", dir=scratch_dir())
        os.chmod(self.dir, 0o777)  # tinyproxy may drop to nobody
        self.port = free_port()
        self.log = os.path.join(self.dir, "tinyproxy.log")
        conf = os.path.join(self.dir, "tinyproxy.conf")
        with open(conf, "w") as f:
            f.write(f"Port {self.port}\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                    f"LogFile \"{self.log}\"\nLogLevel Connect\nMaxClients 20\nDisableViaHeader No\n{extra_conf}")
        self.proc = subprocess.Popen([shutil.which("tinyproxy") or "/usr/bin/tinyproxy", "-d", "-c", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60  # a start on a loaded machine, polled
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                break
            except OSError:
                time.sleep(0.05)
        else:
            self.stop()
            raise RuntimeError("tinyproxy did not start")
        self.url = f"http://127.0.0.1:{self.port}"

    def log_text(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


PROXY_VARS = {v: None for v in ("HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                "NO_PROXY", "no_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR")}


class ServiceErrorsTest(QuarnTestCase):

    def setUp(self):
        super().setUp()
        self.configure()

    def list_products(self, *args, **kw):
        return self.quarn("list", *args, **kw)

    def products_requests(self):
        return self.requests("GET", PRODUCTS)

    def test_error_table(self):
        raw = {"code": 404, "error": "not_found", "message": "no such thing"}
        cases = [
            ("json body", fault(PRODUCTS, {"status": 404, "json": raw}),
             "bad status code from server: 404: not_found: no such thing{suffix}"),
            ("default error body", fault(PRODUCTS, 403),
             "bad status code from server: 403: Forbidden: fault injected for /api/v1/products{suffix}"),
            ("charset makes it text", fault(PRODUCTS, {"status": 404, "json": raw,
                                                       "content_type": "application/json; charset=utf-8"}),
             "got error from server: 404: " + json.dumps(raw) + "{suffix}"),
            ("text body trimmed", fault(PRODUCTS, {"status": 409, "body": "\n  conflict here  \n"}),
             "got error from server: 409: conflict here{suffix}"),
            ("code as text", fault(PRODUCTS, {"status": 400, "json": {"code": "400", "error": "e", "message": "m"}}),
             "got error from server: 400: " + json.dumps({"code": "400", "error": "e", "message": "m"}) + "{suffix}"),
        ]
        for name, rule, message in cases:
            with self.subTest(name):
                self.server.reset()
                self.set_faults([rule])
                r = self.list_products()
                reqs = self.products_requests()
                self.assertEqual(len(reqs), 1, "errors below 500 are not retried")
                suffix = f" (request ID: {reqs[0]['id']})"
                self.assertFailedWith(r, "failed to make HTTP request: " + message.replace("{suffix}", suffix))
                self.assertEqual(r.out, "")

    def test_server_failures_are_retried_for_about_ten_seconds(self):
        self.set_faults([fault(PRODUCTS, {"status": 503, "body": ""}, repeat_last=True)])
        start = time.monotonic()
        r = self.list_products()
        elapsed = time.monotonic() - start
        reqs = self.products_requests()
        self.assertFailedWith(r, f"failed to make HTTP request: got error from server: 503:  "
                                 f"(request ID: {reqs[-1]['id']})")
        # Every wait lasts at least half its interval (0.5 s, growing by 1.5), and a
        # slow machine only lengthens them; so the gaps have a floor and the budget
        # fits at most eight attempts, however fast the machine is.
        self.assertGreaterEqual(len(reqs), 2, "a 503 is retried")
        self.assertLessEqual(len(reqs), 8, reqs)
        gaps = [b["time"] - a["time"] for a, b in zip(reqs, reqs[1:])]
        for k, gap in enumerate(gaps):
            self.assertGreaterEqual(gap, 0.25 * 1.5 ** k - 0.05, gaps)
        # The attempts end because the next wait (at most 1.5 times its interval)
        # would pass the budget, never sooner.
        longest_next_wait = 0.75 * 1.5 ** (len(reqs) - 1)
        self.assertGreater(elapsed, RETRY_BUDGET - longest_next_wait, (len(reqs), gaps))

    def test_recovers_after_server_failures(self):
        self.set_faults([fault(PRODUCTS, 503, 502, "pass")])
        r = self.list_products("--json")
        self.assertSucceeded(r)
        self.assertEqual(len(self.products_requests()), 3)
        self.assertTrue(r.out.startswith("["), r)

    def test_refused_connection_is_tried_once(self):
        port = free_port()
        self.configure(server=f"http://user:hunter2secret@127.0.0.1:{port}/base")
        r = self.list_products("--debug")
        prefix = "failed to make HTTP request: failed to make HTTP request: "
        self.assertEqual(r.rc, 255, r)
        self.assertIn(f"ERROR: {prefix}GET \"http://user:xxxxx@127.0.0.1:{port}/api/v1/products\": ", r.err)
        self.assertEqual(r.err.count("ERROR: "), 1, r)
        self.assertEqual(r.out.count("Error making request: "), 1, "a transport failure is not retried")
        self.assertNotIn("hunter2secret", r.out + r.err)

    def test_connection_that_drops_is_a_failure_without_response(self):
        self.set_faults([fault(PRODUCTS, "drop")])
        r = self.list_products()
        self.assertEqual(r.rc, 255, r)
        self.assertIn("ERROR: failed to make HTTP request: failed to make HTTP request: GET ", r.err)
        self.assertEqual(len(self.products_requests()), 1)

    def test_remote_messages_in_header_order_for_every_response(self):
        self.set_faults([fault(PRODUCTS, {"status": 503, "body": "", "client_messages": ["busy 1", "busy 2"]},
                               {"client_messages": ["first", "second"]})])
        r = self.list_products(env={"NO_COLOR": "1"})
        self.assertSucceeded(r)
        self.assertEqual(r.err, "remote: busy 1\nremote: busy 2\nremote: first\nremote: second\n")

        self.server.reset()
        self.set_faults([fault(PRODUCTS, {"status": 404, "client_messages": ["gone"]})])
        r = self.list_products()
        self.assertTrue(r.err.startswith("remote: gone\nERROR: failed to make HTTP request: "), r)

    def test_base_path_of_the_server_is_dropped(self):
        self.configure(server=self.server_url + "/some/base/?x=1")
        r = self.list_products("--public")
        self.assertSucceeded(r)
        reqs = self.requests()
        self.assertEqual([(q["path"], q["query"]) for q in reqs], [(PRODUCTS, "type=public")])

    def test_headers_of_a_service_read(self):
        self.configure(user="", token="")
        r = self.list_products()
        self.assertSucceeded(r)
        (req,) = self.requests()
        headers = req["headers"]
        self.assertEqual(headers["Authorization"], "Basic Og==", "empty credentials are still sent")
        self.assertEqual(headers["User-Agent"], USER_AGENT)
        self.assertEqual(headers["Accept"], "application/json")
        self.assertNotIn("X-IMDS-Data", headers)
        self.assertNotIn("Content-Type", headers)

    def test_debug_trace_of_an_exchange(self):
        self.set_faults([fault(PRODUCTS, 500, "pass")])
        r = self.list_products("--debug")
        self.assertSucceeded(r)
        lines = r.out.splitlines()
        status = [l for l in lines if "Response status: " in l]
        self.assertEqual(len(status), 2, r)
        for line in status:
            self.assertTrue(line.startswith("DEBUG [client::Real::DoRequest()/client.cpp:"), line)
        self.assertTrue(status[0].endswith("]: Response status: 500 Internal Server Error"), status[0])
        self.assertTrue(status[1].endswith("]: Response status: 200 OK"), status[1])
        retry = [l for l in lines if "Error making request: " in l]
        self.assertEqual(len(retry), 1, r)
        self.assertRegex(retry[0], r"^DEBUG \[client::Real::DoRequestWithRetry\(\)/client\.cpp:\d+\]: "
                                   r"Error making request: bad status code from server: 500: ")
        headers = [l for l in lines if "Response headers: " in l]
        self.assertEqual(len(headers), 1, r)
        self.assertIn("Request-Id:[", headers[0])

    def test_sequential_requests_reuse_one_connection(self):
        relay = TCPCounter(self.server.port)
        self.addCleanup(relay.close)
        self.configure(server=f"http://127.0.0.1:{relay.port}")
        r = self.quarn("enable", PROD_A, PROD_B)
        self.assertSucceeded(r)
        self.assertGreaterEqual(len(self.requests()), 4)
        self.assertEqual(relay.connections, 1)


class ProxyTest(QuarnTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not shutil.which("tinyproxy") and not os.path.exists("/usr/bin/tinyproxy"):
            raise unittest.SkipTest("tinyproxy is not installed (scripts/setup.sh installs it)")

    def setUp(self):
        super().setUp()
        self.configure()
        self.proxy = Tinyproxy()
        self.addCleanup(self.proxy.stop)

    def run_list(self, **env):
        return self.quarn("list", env={**PROXY_VARS, "NO_COLOR": "1", **env})

    def via_proxy(self):
        return ["Via" in r["headers"] for r in self.requests("GET", PRODUCTS)]

    def test_proxy_variables(self):
        cases = [
            ("upper case", {"HTTP_PROXY": self.proxy.url}, True),
            ("lower case", {"http_proxy": self.proxy.url}, True),
            ("bypassed by NO_PROXY", {"HTTP_PROXY": self.proxy.url, "NO_PROXY": "localhost,127.0.0.1"}, False),
            ("bypassed by no_proxy", {"http_proxy": self.proxy.url, "no_proxy": "127.0.0.1"}, False),
            ("other hosts only", {"HTTP_PROXY": self.proxy.url, "NO_PROXY": "example.com"}, True),
            ("https proxy is not for http", {"HTTPS_PROXY": self.proxy.url}, False),
        ]
        for name, env, proxied in cases:
            with self.subTest(name):
                self.server.reset()
                r = self.run_list(**env)
                self.assertSucceeded(r)
                self.assertEqual(self.via_proxy(), [proxied])
        self.assertIn("/api/v1/products", self.proxy.log_text())

    def test_dead_proxy_fails_the_exchange(self):
        r = self.run_list(HTTP_PROXY=f"http://127.0.0.1:{free_port()}")
        self.assertEqual(r.rc, 255, r)
        self.assertIn("ERROR: failed to make HTTP request: failed to make HTTP request: ", r.err)
        self.assertEqual(self.requests(), [])


class ProxySecretsTest(QuarnTestCase):
    """A proxy URL's password never shows, and a proxy at fault is named as such."""

    def setUp(self):
        super().setUp()
        self.configure()

    def run_list(self, *flags, **env):
        return self.quarn(*flags, "list", env={**PROXY_VARS, "NO_COLOR": "1", **env})

    def test_a_broken_proxy_url_never_shows_its_password(self):
        cases = (
            ("bad port", "http://puser:PPASS@127.0.0.1:80a", "Unsupported proxy syntax in "
             "'http://puser:xxxxx@127.0.0.1:80a'"),
            ("bad host", "http://puser:PPASS@[127.0.0.1", "Unsupported proxy syntax in "
             "'http://puser:xxxxx@[127.0.0.1'"),
            ("bad scheme", "ftp://puser:PPASS@127.0.0.1:3128", "Unsupported proxy scheme for "
             "'ftp://puser:xxxxx@127.0.0.1:3128'"),
        )
        for name, proxy, shown in cases:
            for flags in ((), ("--debug",)):
                with self.subTest(name, flags=flags):
                    r = self.run_list(*flags, HTTP_PROXY=proxy)
                    self.assertEqual(r.rc, 255, r)
                    self.assertIn(shown, r.err)
                    self.assertNotIn("PPASS", r.out + r.err)

    def test_a_dead_proxy_is_named(self):
        port = free_port()
        r = self.run_list(HTTP_PROXY=f"http://puser:PPASS@127.0.0.1:{port}")
        self.assertEqual(r.rc, 255, r)
        self.assertIn(f'cannot reach the proxy "http://puser:xxxxx@127.0.0.1:{port}": ', r.err)
        self.assertNotIn("PPASS", r.err)

    def test_a_proxy_that_answers_407_is_named(self):
        # The local service stands in for the proxy: an http request through a
        # proxy names the whole URL in its request line.
        self.set_faults([fault("^http://", {"status": 407, "headers": {"Proxy-Authenticate": "Basic"}},
                               match="regex", repeat_last=True)])
        proxy = self.server_url.replace("http://", "http://puser:PPASS@")
        r = self.run_list(HTTP_PROXY=proxy, NO_PROXY="")
        self.assertFailedWith(r, "failed to make HTTP request: the proxy "
                              f'"{proxy.replace("PPASS", "xxxxx")}" refused the request: '
                              "407 Proxy Authentication Required")


class TLSTest(QuarnTestCase):
    tls = True

    def setUp(self):
        super().setUp()
        self.configure()

    def run_list(self, **env):
        return self.quarn("list", env={**PROXY_VARS, "NO_COLOR": "1", **env})

    def test_test_ca_through_ssl_cert_file(self):
        r = self.run_list(SSL_CERT_FILE=self.ca_file)
        self.assertSucceeded(r)
        self.assertIn("prod-a", r.out)

    def test_test_ca_through_ssl_cert_dir(self):
        cert_dir = tempfile.mkdtemp(prefix="certs-", dir=scratch_dir())
        shutil.copy(self.ca_file, os.path.join(cert_dir, "test-ca.pem"))
        subprocess.run(["openssl", "rehash", cert_dir], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        r = self.run_list(SSL_CERT_DIR=cert_dir)
        self.assertSucceeded(r)

    def test_unknown_ca_fails_once(self):
        r = self.quarn("list", "--debug", env={**PROXY_VARS, "NO_COLOR": "1"})
        self.assertEqual(r.out.count("Error making request: "), 1, "a refused certificate is not retried")
        self.assertEqual(r.rc, 255, r)
        self.assertIn("ERROR: failed to make HTTP request: failed to make HTTP request: GET ", r.err)
        self.assertRegex(r.err.lower(), "certificate")
        self.assertEqual(self.requests(), [])

    def test_through_a_proxy_tunnel(self):
        if not shutil.which("tinyproxy") and not os.path.exists("/usr/bin/tinyproxy"):
            self.skipTest("tinyproxy is not installed")
        proxy = Tinyproxy()
        self.addCleanup(proxy.stop)
        r = self.run_list(SSL_CERT_FILE=self.ca_file, HTTPS_PROXY=proxy.url)
        self.assertSucceeded(r)
        self.assertIn("CONNECT", proxy.log_text())
        self.assertEqual(len(self.requests("GET", PRODUCTS)), 1)


if __name__ == "__main__":
    unittest.main()
