"""A hostile or broken service, and hostile local input: bounded memory, honest
uploads, credentials that stay with their service, terminal-safe server text,
secrets out of the process list, safe download names and a clean stop on
signals. The dripping answers, which take half a minute each, are in
test_hostile_slow.py."""

import hashlib
import json
import os
import re
import signal
import subprocess
import tempfile
import time
import types
import unittest

import test_imds
from harness import (ALICE, ALICE_TOKEN, PATH_ENV, PROD_A, PROD_B, QuarnTestCase, Result,
                     scratch_dir)

PRODUCTS = "/api/v1/products"
MIB = 1 << 20
CHUNK = 10 * MIB
ENV = {"PATH": PATH_ENV, "HOME": "/root"}
# A runaway client fails fast under this address-space cap instead of eating
# the machine; a bounded one stays far below it.
ADDRESS_SPACE_CAP = 2 << 30
PEAK_LIMIT_KIB = 512 * 1024
# One product record of ordinary size.
RECORD = ('{"id":"prod-x","name":"A product with a name of ordinary length",'
          '"repositories":["base","extras","updates"]},')
REPO_SECTION = "[r]\nname=r\nbaseurl=http://h/\n"
# C0 but tab and newline, DEL, C1, and U+FFFD (what a byte that is not UTF-8 decodes to).
RAW_CONTROLS = re.compile("[\x00-\x08\x0b-\x1f\x7f-\x9f\ufffd]")


def fault(path, *actions, match="exact", method=None, repeat_last=False):
    rule = {"path": path, "match": match, "actions": list(actions), "repeat_last": repeat_last}
    if method:
        rule["method"] = method
    return rule


def endless(head, unit, **more):
    """A fault answer whose body never ends."""
    return {"repeat": {"head": head, "unit": unit}, **more}


def always(path, action, match="exact"):
    """Every request to the path gets this answer."""
    return fault(path, action, match=match, repeat_last=True)


class HostileCase(QuarnTestCase):

    def run_cmd(self, cmd, timeout=120):
        """Runs a command line (quarn inside it) with the clean environment."""
        try:
            proc = subprocess.run(cmd, cwd=self.workdir, env=ENV, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        except subprocess.TimeoutExpired as e:
            self.fail(f"{cmd} did not finish within {timeout}s\nstdout: {e.stdout!r}\nstderr: {e.stderr!r}")
        return Result([str(a) for a in cmd], proc)

    def run_capped(self, *args, timeout=120):
        """Runs quarn under the address-space cap; returns the result and its peak
        resident size in KiB."""
        fd, peak = tempfile.mkstemp(prefix="peak-", dir=scratch_dir())
        os.close(fd)
        r = self.run_cmd(["/usr/bin/time", "-o", peak, "-f", "%M", "prlimit", f"--as={ADDRESS_SPACE_CAP}", "--",
                          self.quarn_bin, *args], timeout=timeout)
        with open(peak) as f:
            return r, int(f.read().split()[-1])

    def start(self, *args, cwd=None):
        """Starts quarn in the background; it is killed at the end of the test."""
        proc = subprocess.Popen([self.quarn_bin, *args], cwd=cwd or self.workdir, env=ENV, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(self.finish, proc)
        return proc

    @staticmethod
    def outcome(proc, timeout=120):
        """The Result of a command started with start(), once it ends."""
        out, err = proc.communicate(timeout=timeout)
        return Result(proc.args[1:], types.SimpleNamespace(returncode=proc.returncode, stdout=out, stderr=err))

    @staticmethod
    def finish(proc):
        if proc.poll() is None:
            proc.kill()
        if proc.stdout and not proc.stdout.closed:
            proc.communicate()

    def subdir(self, name):
        """A fresh directory in the working directory, for one case of a table."""
        path = os.path.join(self.workdir, name)
        os.mkdir(path)
        return path

    def await_true(self, check, what, timeout=120):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if check():
                return
            time.sleep(0.02)
        self.fail(f"timed out waiting for {what}")

    def assertOneError(self, r):
        self.assertEqual(r.rc, 255, r)
        self.assertEqual(r.err.count("ERROR: "), 1, r)

    def assertTerminalSafe(self, text):
        """Nothing a terminal would act on, and nothing that is not UTF-8."""
        self.assertIsNone(RAW_CONTROLS.search(text), repr(text[:2000]))

    def login_args(self, server=None):
        return ["login", "-u", ALICE, "-t", ALICE_TOKEN, "-s", server or self.server_url]

    def enable_product(self):
        """A client.yaml with alice's credentials and one product enabled (for refresh)."""
        test_imds.CloudTelemetryTest.configure_product(self)


class BodyLimitTest(HostileCase):
    """Bodies read whole are capped far above real answers; a failure names the limit."""

    def test_endless_bodies_fail_naming_the_limit(self):
        cases = [
            ("records", ["list"], always(PRODUCTS, endless("[", RECORD))),
            ("product record", ["list", PROD_A],
             always(f"{PRODUCTS}/{PROD_A}", endless('{"name":"A","description":"', "x" * 64))),
            ("repository definitions", ["enable", PROD_B],
             always("/api/v1/dnf-config/", endless("", REPO_SECTION), match="prefix")),
            ("refresh", ["refresh"], always("/api/v1/dnf-config/", endless("", REPO_SECTION), match="prefix")),
            ("register", self.login_args(), always("/register", endless('{"user":"alice","pad":"', "x" * 64))),
        ]
        for name, args, rule in cases:
            with self.subTest(name):
                self.clean_host()
                if args[0] == "refresh":
                    self.enable_product()
                elif args[0] != "login":
                    self.configure()
                self.set_faults([rule])
                r, peak_kib = self.run_capped(*args, timeout=60)
                self.assertOneError(r)
                self.assertIn("exceeds the limit of ", r.err)
                self.assertLess(peak_kib, PEAK_LIMIT_KIB, r)
                hits = [q for q in self.requests() if q["fault"] is not None]
                self.assertEqual(len(hits), 1, "a body over the limit is not fetched again")

    def test_a_real_sized_list_still_works(self):
        # 197,000 records, about 20 MB: the size of the largest real list.
        self.configure()
        count = 197000
        self.set_faults([fault(PRODUCTS, {"repeat": {"head": "[", "unit": RECORD, "count": count - 1,
                                                     "tail": RECORD.rstrip(",") + "]"},
                                          "content_type": "application/json"})])
        r, _ = self.run_capped("list", "--json")
        self.assertSucceeded(r)
        self.assertGreater(len(RECORD) * count, 19 * MIB)
        self.assertEqual(len(json.loads(r.out)), count)

    def test_a_huge_header_says_what_happened(self):
        self.configure()
        self.set_faults([fault(PRODUCTS, {"huge_header": 10 * MIB})])
        r, _ = self.run_capped("list")
        self.assertOneError(r)
        self.assertNotIn("Out of memory", r.err)
        self.assertIn("header", r.err.lower())

    def test_endless_metadata_documents_leave_refresh_working(self):
        self.enable_product()
        with test_imds.CloudTelemetryTest.fake_imds(self, "endless"):
            r, peak_kib = self.run_capped("refresh")
        self.assertSucceeded(r)
        self.assertLess(peak_kib, PEAK_LIMIT_KIB, r)
        self.assertEqual(len(self.requests("GET", "/api/v1/dnf-config/")), 1)


class UploadSourceTest(HostileCase):
    """Only a regular file is uploaded, and only if it keeps its size while it is sent."""

    REMOTE = "Packages/x/tool.rpm"

    def setUp(self):
        super().setUp()
        self.configure()

    def upload_args(self, path):
        return [self.quarn_bin, "upload", path, PROD_A, "base", self.REMOTE]

    def fifo_with_writer(self):
        path = os.path.join(self.workdir, "pipe.rpm")
        os.mkfifo(path)
        writer = subprocess.Popen(["sh", "-c", f"printf 'some bytes' > '{path}'"])
        self.addCleanup(self.finish, writer)
        return path

    def test_sources_without_a_fixed_size_are_refused_before_any_request(self):
        cases = [
            ("named pipe", lambda: self.upload_args(self.fifo_with_writer())),
            ("character device", lambda: self.upload_args("/dev/zero")),
            ("process substitution", lambda: ["bash", "-c", 'exec "$0" upload <(printf "some bytes") "$@"',
                                              self.quarn_bin, PROD_A, "base", self.REMOTE]),
        ]
        for name, make_cmd in cases:
            with self.subTest(name):
                self.server.reset()
                r = self.run_cmd(make_cmd())
                self.assertOneError(r)
                self.assertIn("not a regular file", r.err)
                self.assertEqual(r.out, "")
                self.assertEqual(self.requests(), [])

    @staticmethod
    def bytes_read(pid):
        """What process `pid` has read so far (files and sockets)."""
        try:
            with open(f"/proc/{pid}/io") as f:
                return int(next(line for line in f if line.startswith("rchar:")).split()[1])
        except (OSError, StopIteration):
            return 0

    def test_a_file_that_changes_size_while_sent_fails(self):
        def grow(path):
            with open(path, "ab") as f:
                f.write(b"more" * 1024)

        def shrink(path):
            os.truncate(path, 32 * MIB)

        for name, change in (("grows", grow), ("shrinks", shrink)):
            with self.subTest(name):
                self.server.reset()
                path = os.path.join(self.workdir, f"{name}.rpm")
                with open(path, "wb") as f:
                    f.truncate(64 * MIB)
                # The server reads nothing for a while, so the client is stuck
                # early in the file when it changes.
                self.set_faults([fault("/api/v1/upload/", {"delay": 5}, match="prefix")])
                proc = self.start("upload", path, PROD_A, "base", self.REMOTE)
                # Nothing else it reads comes near 64 KiB.
                self.await_true(lambda: self.bytes_read(proc.pid) >= 64 * 1024, "the upload to start")
                change(path)
                r = self.outcome(proc)
                self.assertOneError(r)
                self.assertRegex(r.err, "(?i)changed|shorter|longer")
                self.assertNotIn("Uploaded", r.out)
                self.assertFalse(os.path.exists(self.server.stored_path(f"{PROD_A}/base/{self.REMOTE}")))


class UploadRedirectTest(HostileCase):
    """307 and 308 send the whole body again; any other redirect fails the upload."""

    REMOTE = "Packages/x/tool.rpm"
    UPLOAD = f"/api/v1/upload/{PROD_A}/base/{REMOTE}"
    MOVED = f"{PROD_A}/base/Packages/x/moved.rpm"

    def setUp(self):
        super().setUp()
        self.configure()
        self.data = os.urandom(3 * MIB + 11)
        self.path = os.path.join(self.workdir, "tool.rpm")
        with open(self.path, "wb") as f:
            f.write(self.data)

    def redirect(self, status, location):
        self.set_faults([fault(self.UPLOAD, {"status": status, "headers": {"Location": location}},
                               method="POST")])

    def test_other_redirects_fail_with_their_status(self):
        for status in (301, 302, 303):
            with self.subTest(status=status):
                self.server.reset()
                self.redirect(status, PRODUCTS)
                r = self.quarn("upload", self.path, PROD_A, "base", self.REMOTE)
                self.assertOneError(r)
                self.assertIn(str(status), r.err)
                self.assertNotIn("Uploaded", r.out)
                self.assertEqual(self.requests("GET"), [], "the redirect is not followed")

    def test_307_and_308_send_the_whole_body_again(self):
        for status in (307, 308):
            with self.subTest(status=status):
                self.server.reset()
                self.redirect(status, "/api/v1/upload/" + self.MOVED)
                r = self.quarn("upload", self.path, PROD_A, "base", self.REMOTE)
                self.assertSucceeded(r)
                posts = self.requests("POST")
                self.assertEqual([p["status"] for p in posts], [status, 201])
                moved = posts[1]
                self.assertEqual((moved["body_len"], moved["sha256"]),
                                 (len(self.data), hashlib.sha256(self.data).hexdigest()))
                self.assertEqual(moved["auth"], (ALICE, ALICE_TOKEN))
                with open(self.server.stored_path(self.MOVED), "rb") as f:
                    self.assertTrue(f.read() == self.data, "the stored body differs from the file")


class RedirectCredentialsTest(HostileCase):
    """Credentials follow a redirect to the same host and port only."""

    listen = ("http:0",)

    def test_authorization_reaches_only_the_same_port(self):
        other = self.server.extra_ports[0]
        for name, port, kept in (("same port", self.server.port, True), ("other port", other, False)):
            with self.subTest(name):
                self.server.reset()
                self.configure()
                self.set_faults([fault(PRODUCTS, {"status": 302, "headers": {
                    "Location": f"http://127.0.0.1:{port}{PRODUCTS}"}})])
                self.assertSucceeded(self.quarn("list"))
                first, second = self.requests()
                self.assertEqual(first["auth"], (ALICE, ALICE_TOKEN))
                self.assertEqual(second["port"], port)
                self.assertEqual(second["auth"], (ALICE, ALICE_TOKEN) if kept else None)

    def test_url_credentials_stay_behind_on_another_port(self):
        other = self.server.extra_ports[0]
        path = f"/download/{PROD_A}/base/Packages/q/quarn-data-1.0.bin"
        self.set_faults([fault(path, {"status": 302, "headers": {"Location": f"http://127.0.0.1:{other}{path}"}},
                               method="HEAD")])
        self.quarn("download", "-u", f"http://{ALICE}:{ALICE_TOKEN}@127.0.0.1:{self.server.port}{path}")
        moved = [q for q in self.requests() if q["port"] == other]
        self.assertTrue(moved, "the redirect was followed")
        for q in moved:
            self.assertNotIn("Authorization", q["headers"])


class RedirectSchemeTest(HostileCase):
    """http on port 80 upgraded to https on 443 counts as the same service; a
    downgrade never carries credentials."""

    tls = True
    server_port = 443
    listen = ("http:80",)

    def test_upgrade_keeps_credentials_and_downgrade_drops_them(self):
        cases = (("upgrade", "http://localhost", "https://localhost", 443, True),
                 ("downgrade", "https://localhost", "http://localhost", 80, False))
        for name, server, target, port, kept in cases:
            with self.subTest(name):
                self.server.reset()
                self.configure(server=server)
                self.set_faults([fault(PRODUCTS, {"status": 301, "headers": {"Location": target + PRODUCTS}})])
                r = self.quarn("list", env={"SSL_CERT_FILE": self.ca_file})
                self.assertSucceeded(r)
                second = self.requests()[1]
                self.assertEqual(second["port"], port)
                self.assertEqual(second["auth"], (ALICE, ALICE_TOKEN) if kept else None)


class ServerTextTest(HostileCase):
    """Text from the service reaches the terminal escaped, and a long body is cut."""

    def setUp(self):
        super().setUp()
        self.configure()

    def test_remote_messages_are_escaped(self):
        messages = ["title\x1b]0;pwned\x07", "over\rwrite", "bad \xff\xfe bytes"]
        self.set_faults([fault(PRODUCTS, {"client_messages": messages})])
        r = self.quarn("list", env={"NO_COLOR": "1"})
        self.assertSucceeded(r)
        self.assertTerminalSafe(r.err)
        self.assertEqual(r.err, "remote: title\\x1b]0;pwned\\x07\nremote: over\\x0dwrite\n"
                                "remote: bad \\xff\\xfe bytes\n")

    def test_error_texts_are_escaped(self):
        hostile = "\x1b[31mred\x07 \xff\rover"
        cases = [
            ("text error body", {"status": 409, "body": hostile, "body_encoding": "latin-1"}),
            ("JSON error message", {"status": 404, "json": {"code": 404, "error": "e\x1b[2J", "message": hostile}}),
            ("unparseable answer", {"status": 200, "body": "\xff\x1b[2J" + hostile, "body_encoding": "latin-1",
                                    "content_type": "application/json"}),
        ]
        for name, action in cases:
            with self.subTest(name):
                self.server.reset()
                self.set_faults([fault(PRODUCTS, action)])
                r = self.quarn("list")
                self.assertOneError(r)
                self.assertTerminalSafe(r.err)

    def test_a_long_body_is_cut_with_a_note_of_what_was_left_out(self):
        size = MIB
        cases = [
            ("error body", {"status": 409, "repeat": {"unit": "x", "count": size}}),
            # The parse error quotes the token it stopped at: here the whole body.
            ("unparseable answer", {"status": 200, "repeat": {"head": '"', "unit": "x", "count": size},
                                    "content_type": "application/json"}),
        ]
        for name, action in cases:
            with self.subTest(name):
                self.server.reset()
                self.set_faults([fault(PRODUCTS, action)])
                r = self.quarn("list")
                self.assertOneError(r)
                self.assertLess(len(r.err), 16 * 1024, "one printed body stays within a few KiB")
                left_out = [int(n) for n in re.findall(r"\d+", r.err) if size - 16 * 1024 <= int(n) < size]
                self.assertTrue(left_out, f"no note of how much was left out: {r.err[-300:]!r}")


class SecretsTest(HostileCase):
    """Secrets are masked when shown and leave the process's argument list."""

    def test_login_shows_the_server_with_its_password_masked(self):
        server = f"http://x:SECRET@127.0.0.1:{self.server.port}"
        r = self.quarn(*self.login_args(server))
        self.assertSucceeded(r)
        self.assertIn(f"Connected to http://x:xxxxx@127.0.0.1:{self.server.port}\n", r.out)
        self.assertNotIn("SECRET", r.out + r.err)

    def test_secrets_leave_the_process_arguments(self):
        file_path = f"/download/{PROD_A}/base/Packages/q/quarn-data-1.0.bin"
        direct = f"http://{ALICE}:{ALICE_TOKEN}@127.0.0.1:{self.server.port}{file_path}"
        cases = [
            ("login -t", self.login_args(), "/register", "GET"),
            ("login --token=", ["login", "-u", ALICE, f"--token={ALICE_TOKEN}", "-s", self.server_url],
             "/register", "GET"),
            ("download -u", ["download", "-u", direct], file_path, "GET"),
        ]
        for name, args, path, method in cases:
            with self.subTest(name):
                self.clean_host()
                # The answer comes a byte a second: the command is still running
                # once its request has arrived.
                self.set_faults([fault(path, {"drip": 1}, method=method, repeat_last=True)])
                proc = self.start(*args)
                self.await_true(lambda: self.requests(method, path), "the request")
                with open(f"/proc/{proc.pid}/cmdline", "rb") as f:
                    cmdline = f.read()
                self.assertIsNone(proc.poll(), "the command was still running")
                self.assertIn(b"\0", cmdline)
                self.assertNotIn(ALICE_TOKEN.encode(), cmdline)
                self.finish(proc)


class DownloadNameTest(HostileCase):
    """The local name comes from the URL: control characters and names too long
    for the file system are refused, and nothing is left behind."""

    def serve_any_name(self):
        self.set_faults([fault(f"/download/{PROD_B}/main/pub/", {"file": f"{PROD_B}/main/pub/readme.bin"},
                               match="prefix", repeat_last=True)])

    def test_names_with_control_characters_are_refused(self):
        self.serve_any_name()
        for i, escaped in enumerate(("evil%0A%1B%5B31mred%07.bin", "a%0Db.bin", "tab%09.bin", "del%7F.bin",
                                     "soh%01.bin")):
            with self.subTest(name=escaped):
                cwd = self.subdir(str(i))
                r = self.quarn("download", "-u", self.url(f"/download/{PROD_B}/main/pub/{escaped}"), cwd=cwd)
                self.assertOneError(r)
                self.assertIn("invalid file name", r.err)
                self.assertTerminalSafe(r.err)
                self.assertEqual(os.listdir(cwd), [])

    def test_a_name_too_long_for_the_file_system_says_so(self):
        self.serve_any_name()
        fits = "n" * 251 + ".bin"
        r = self.quarn("download", "-u", self.url(f"/download/{PROD_B}/main/pub/{fits}"))
        self.assertSucceeded(r)
        self.assertEqual(os.listdir(self.workdir), [fits])
        os.unlink(os.path.join(self.workdir, fits))

        r = self.quarn("download", "-u", self.url(f"/download/{PROD_B}/main/pub/n{fits}"))
        self.assertOneError(r)
        self.assertIn("file name too long", r.err)
        self.assertNotIn("already exists", r.err)
        self.assertEqual(os.listdir(self.workdir), [])


class InterruptTest(HostileCase):
    """SIGINT, SIGTERM and SIGHUP during a download stop it and remove its temp folder."""

    def test_signals_during_a_download_remove_the_temp_folder(self):
        self.configure()
        path = f"/download/{PROD_A}/base/sig.bin"
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                self.server.reset()
                self.add_file(f"{PROD_A}/base/sig.bin", CHUNK * 2 + 1000, seed=21)
                self.set_faults([fault(path, {"drip": 200000}, method="GET", repeat_last=True)])
                cwd = self.subdir(sig.name)
                proc = self.start("download", "-p", PROD_A, "-r", "base", "-f", "sig.bin", cwd=cwd)
                self.await_true(lambda: self.requests("GET", path) and any(
                    e.startswith("temp-") for e in os.listdir(cwd)), "the download to start")
                proc.send_signal(sig)
                try:
                    proc.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    self.fail(f"quarn kept running after {sig.name}")
                self.assertNotEqual(proc.returncode, 0)
                self.assertEqual(os.listdir(cwd), [])


if __name__ == "__main__":
    unittest.main()
