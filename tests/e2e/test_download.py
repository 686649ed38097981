"""download: ranged chunks, progress, local names, checks and faults against the local service."""

import hashlib
import os
import subprocess
import sys
import time
import unittest

from harness import (ALICE, ALICE_TOKEN, PATH_ENV, PROD_A, PROD_B, QuarnTestCase, expected_bytes, scratch_dir,
                     test_ca)

MIB = 1 << 20
CHUNK = 10 * MIB
NOT_LOGGED_IN = "request cannot be made until you log in using `quarn login` command"


def progress(n):
    """Standard output of a successful download of n chunks."""
    return "".join(f"{k * 100 // n}% downloaded\r" for k in range(1, n + 1)) + "100% downloaded\n"


def range_header(i):
    return f"bytes={i * CHUNK}-{(i + 1) * CHUNK - 1}"


def digest(data):
    return hashlib.sha256(data).hexdigest()


class DownloadCase(QuarnTestCase):

    def download(self, *args, cwd=None, **kw):
        return self.quarn("download", *args, cwd=cwd, **kw)

    def entries(self, d=None):
        return sorted(os.listdir(d or self.workdir))

    def assertNoTempFolder(self, d=None):
        self.assertEqual([e for e in self.entries(d) if e.startswith("temp-")], [])

    def assertFileIs(self, path, data):
        with open(path, "rb") as f:
            got = f.read()
        self.assertEqual(len(got), len(data), path)
        self.assertTrue(digest(got) == digest(data), f"{path}: content differs from the source")

    def gets(self, path):
        return [r for r in self.requests("GET") if r["path"] == path]


class DownloadSizesTest(DownloadCase):

    def setUp(self):
        super().setUp()
        self.configure()

    def test_sizes_give_their_ranges_progress_and_exact_content(self):
        for size, chunks in ((1, 1), (CHUNK, 1), (CHUNK + 1, 2), (CHUNK * 5 // 2, 3)):
            with self.subTest(size=size):
                self.server.reset()
                name = f"sized-{size}.bin"
                data = self.add_file(f"{PROD_A}/base/Packages/{name}", size, seed=size % 97)
                cwd = os.path.join(self.workdir, str(size))
                os.mkdir(cwd)
                r = self.download("-p", PROD_A, "-r", "base", "-f", f"Packages/{name}", cwd=cwd)
                self.assertSucceeded(r)
                self.assertEqual(r.out, progress(chunks))
                self.assertEqual(self.entries(cwd), [name])
                self.assertFileIs(os.path.join(cwd, name), data)
                self.assertEqual(os.stat(os.path.join(cwd, name)).st_mode & 0o777, 0o644)

                path = f"/download/{PROD_A}/base/Packages/{name}"
                heads = self.requests("HEAD")
                self.assertEqual([h["path"] for h in heads], [path])
                gets = self.gets(path)
                self.assertEqual(sorted(g["headers"]["Range"] for g in gets),
                                 [range_header(i) for i in range(chunks)])
                for req in heads + gets:
                    self.assertEqual(req["auth"], (ALICE, ALICE_TOKEN))
                    self.assertNotIn("X-IMDS-Data", req["headers"])

    def test_concurrency_out_of_range_falls_back_to_five(self):
        data = self.add_file(f"{PROD_A}/base/c.bin", CHUNK * 2 + 5, seed=3)
        notice = "concurrency must be between 1 and 20 but provided {}\nUsing default concurrency 5\n"
        for value, shown in (("0", "0"), ("--concurrency=-3", "-3"), ("21", "21"), ("1", None), ("20", None)):
            with self.subTest(value=value):
                cwd = os.path.join(self.workdir, "c" + shown if shown else "c" + value)
                os.mkdir(cwd)
                flag = [value] if value.startswith("--") else ["-c", value]
                r = self.download("-p", PROD_A, "-r", "base", "-f", "c.bin", *flag, cwd=cwd)
                self.assertSucceeded(r)
                self.assertEqual(r.out, (notice.format(shown) if shown else "") + progress(3))
                self.assertFileIs(os.path.join(cwd, "c.bin"), data)
        r = self.download("-p", PROD_A, "-r", "base", "-f", "c.bin", "-c", "40000")
        self.assertFailedWith(r, 'invalid argument "40000" for "-c, --concurrency" flag: '
                                 'strconv.ParseInt: parsing "40000": value out of range')

    def test_one_worker_fetches_chunks_one_at_a_time(self):
        # The server holds every answer for a second: with one worker each GET
        # arrives only after the previous answer; with three they all arrive
        # while the first is still held.
        for workers in ("1", "3"):
            with self.subTest(workers=workers):
                self.server.reset()
                self.add_file(f"{PROD_A}/base/slow.bin", CHUNK * 3, seed=4)
                self.set_faults([{"method": "GET", "path": f"/download/{PROD_A}/base/slow.bin",
                                  "actions": [{"delay": 1.0}], "repeat_last": True}])
                target = os.path.join(self.workdir, "slow.bin")
                if os.path.exists(target):
                    os.unlink(target)
                r = self.download("-p", PROD_A, "-r", "base", "-f", "slow.bin", "-c", workers)
                self.assertSucceeded(r)
                arrivals = [q["time"] for q in self.requests("GET")]
                self.assertEqual(len(arrivals), 3)
                if workers == "1":
                    self.assertTrue(all(b - a >= 1.0 for a, b in zip(arrivals, arrivals[1:])), arrivals)
                else:
                    self.assertLess(max(arrivals) - min(arrivals), 1.0, arrivals)


class DownloadTargetTest(DownloadCase):

    def test_local_name_is_the_decoded_last_element(self):
        cases = (("libstdc++-1.rpm", "libstdc%2B%2B-1.rpm"), ("a+b.rpm", "a+b.rpm"),
                 ("two words.rpm", "two%20words.rpm"))
        for stored, escaped in cases:
            with self.subTest(name=stored):
                data = self.add_file(f"{PROD_B}/main/pub/{stored}", 100, seed=5)
                r = self.download("-u", self.url(f"/download/{PROD_B}/main/pub/{escaped}"))
                self.assertSucceeded(r)
                self.assertFileIs(os.path.join(self.workdir, stored), data)
        self.assertEqual(self.entries(), sorted(s for s, _ in cases))

    def test_structured_form_keeps_escapes_and_joins_under_the_server_path(self):
        self.configure()
        data = self.add_file(f"{PROD_B}/main/pub/libstdc++-1.rpm", 300, seed=6)
        r = self.download("-p", PROD_B, "-r", "main", "-f", "pub/libstdc%2B%2B-1.rpm")
        self.assertSucceeded(r)
        self.assertFileIs(os.path.join(self.workdir, "libstdc++-1.rpm"), data)
        self.assertEqual(self.requests("HEAD")[0]["path"], f"/download/{PROD_B}/main/pub/libstdc%2B%2B-1.rpm")

        self.server.reset()
        self.configure(server=self.server_url + "/base/")
        r = self.download("-p", PROD_B, "-r", "main", "-f", "pub/./x/../readme.bin")
        self.assertEqual(r.rc, 255, r)  # nothing is served under /base
        self.assertEqual([q["path"] for q in self.requests()], [f"/base/download/{PROD_B}/main/pub/readme.bin"])
        self.assertNoTempFolder()

    def test_no_flags_ask_for_download_and_name_it_download(self):
        self.configure()
        r = self.download("--debug")
        self.assertEqual(r.rc, 255, r)
        self.assertIn("Filename: download\n", r.out)
        self.assertEqual([q["path"] for q in self.requests()], ["/download"])
        self.assertEqual(self.entries(), [])

    def test_existing_target_is_refused_before_any_request_or_folder(self):
        self.configure()
        self.add_file(f"{PROD_B}/main/pub/readme.bin", 1000, seed=12)
        mine = os.path.join(self.workdir, "readme.bin")
        with open(mine, "w") as f:
            f.write("mine")
        os.symlink("/nonexistent/target", os.path.join(self.workdir, "dangling.bin"))
        for args, target in ((("-p", PROD_B, "-r", "main", "-f", "pub/readme.bin"), mine),
                             (("-u", self.url(f"/download/{PROD_B}/main/pub/dangling.bin")),
                              os.path.join(self.workdir, "dangling.bin")),
                             (("-u", self.server_url), self.workdir),
                             (("-u", self.server_url + "/"), self.workdir)):
            with self.subTest(args=args):
                r = self.download(*args)
                self.assertFailedWith(r, "file already exists: " + target)
                self.assertEqual(r.out, "")
        self.assertEqual(self.requests(), [])
        self.assertEqual(self.entries(), ["dangling.bin", "readme.bin"])
        with open(mine) as f:
            self.assertEqual(f.read(), "mine")

    def test_a_file_that_appears_meanwhile_is_not_replaced(self):
        self.configure()
        self.add_file(f"{PROD_B}/main/pub/late.bin", 5000, seed=7)
        self.set_faults([{"method": "GET", "path": f"/download/{PROD_B}/main/pub/late.bin",
                          "actions": [{"delay": 3}]}])
        env = {"PATH": PATH_ENV, "HOME": "/root"}
        proc = subprocess.Popen([self.quarn_bin, "download", "-p", PROD_B, "-r", "main", "-f", "pub/late.bin"],
                                cwd=self.workdir, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not self.requests("HEAD") and time.monotonic() < deadline:
            time.sleep(0.05)
        target = os.path.join(self.workdir, "late.bin")
        with open(target, "w") as f:
            f.write("someone else's")
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 255, (out, err))
        self.assertEqual(err.decode(), "ERROR: file already exists: " + target + "\n")
        with open(target) as f:
            self.assertEqual(f.read(), "someone else's")
        self.assertEqual(self.entries(), ["late.bin"])

    def test_positional_arguments_are_refused(self):
        r = self.download("extra")
        self.assertFailedWith(r, 'unknown command "extra" for "quarn download"')


class DownloadCredentialsTest(DownloadCase):

    def test_direct_url_credentials_reach_every_request_without_config(self):
        data = self.add_file(f"{PROD_A}/base/direct.bin", CHUNK + 10, seed=8)
        port = self.server.port
        url = f"http://{ALICE}:{ALICE_TOKEN}@127.0.0.1:{port}/download/{PROD_A}/base/direct.bin"
        r = self.download("-u", url, "--debug")
        self.assertSucceeded(r)
        self.assertFileIs(os.path.join(self.workdir, "direct.bin"), data)
        self.assertIn(f"Request URL: http://{ALICE}:xxxxx@127.0.0.1:{port}/download/{PROD_A}/base/direct.bin\n",
                      r.out)
        self.assertNotIn(ALICE_TOKEN, r.out + r.err)
        self.assertFalse(os.path.exists("/root/.quarn"))
        reqs = self.requests()
        self.assertEqual(sorted(q["method"] for q in reqs), ["GET", "GET", "HEAD"])
        for q in reqs:
            self.assertEqual(q["auth"], (ALICE, ALICE_TOKEN))
        # every way out removes the temp folder, which the trace names
        self.assertIn("Temp folder removed: ", r.out)
        self.assertNoTempFolder()

    def test_structured_form_without_both_credentials_sends_no_authorization(self):
        for user, token in (("", ""), (ALICE, ""), ("", ALICE_TOKEN)):
            with self.subTest(user=user, token=token):
                self.server.reset()
                self.configure(user=user, token=token)
                data = self.add_file(f"{PROD_B}/main/pub/open.bin", 2000, seed=9)
                cwd = os.path.join(self.workdir, f"u{len(user)}t{len(token)}")
                os.mkdir(cwd)
                r = self.download("-p", PROD_B, "-r", "main", "-f", "pub/open.bin", cwd=cwd)
                self.assertSucceeded(r)
                self.assertFileIs(os.path.join(cwd, "open.bin"), data)
                reqs = self.requests()
                self.assertEqual(len(reqs), 2)
                for q in reqs:
                    self.assertNotIn("Authorization", q["headers"])

    def test_structured_form_needs_a_server(self):
        r = self.download("-p", PROD_B, "-r", "main", "-f", "pub/readme.bin")
        self.assertFailedWith(r, NOT_LOGGED_IN)
        self.configure(server="")
        r = self.download("-p", PROD_B, "-r", "main", "-f", "pub/readme.bin")
        self.assertFailedWith(r, NOT_LOGGED_IN)
        self.configure(server="http://[::1")
        r = self.download("-p", PROD_B, "-r", "main", "-f", "pub/readme.bin")
        self.assertEqual(r.rc, 255, r)
        self.assertIn("ERROR: failed to create url path: ", r.err)
        self.assertEqual(self.entries(), [])


class DownloadFaultsTest(DownloadCase):
    """Every fault ends in the right file or in a clear error with nothing left behind."""

    NAME = "faulty.bin"
    PATH = f"/download/{PROD_A}/base/{NAME}"

    def setUp(self):
        super().setUp()
        self.configure()
        self.data = self.add_file(f"{PROD_A}/base/{self.NAME}", CHUNK * 5 // 2, seed=10)

    def run_download(self):
        return self.download("-p", PROD_A, "-r", "base", "-f", self.NAME)

    def assertDownloaded(self, r):
        self.assertSucceeded(r)
        self.assertEqual(r.out, progress(3))
        self.assertEqual(self.entries(), [self.NAME])
        self.assertFileIs(os.path.join(self.workdir, self.NAME), self.data)

    def assertNothingLeft(self, r, message):
        self.assertEqual(r.rc, 255, r)
        self.assertEqual(r.err.count("ERROR: "), 1, r)
        self.assertIn("ERROR: " + message, r.err)
        self.assertNotIn("100% downloaded", r.out)
        self.assertEqual(self.entries(), [])

    def test_passing_faults_are_retried_into_the_right_file(self):
        faults = {
            "503 once": [503],
            "404 twice": [404, 404],
            "reset mid-body": [{"drop_after": 100000}],
            "short body": [{"short_body": 5000}],
            "no answer": ["drop"],
            "reset then 503": [{"drop_after": 1}, 503],
        }
        for name, actions in faults.items():
            with self.subTest(fault=name):
                self.server.reset()
                self.add_file(f"{PROD_A}/base/{self.NAME}", CHUNK * 5 // 2, seed=10)
                self.set_faults([{"method": "GET", "path": self.PATH, "range_start": CHUNK, "actions": actions}])
                r = self.run_download()
                self.assertDownloaded(r)
                ranges = [g["headers"]["Range"] for g in self.gets(self.PATH)]
                self.assertEqual(ranges.count(range_header(1)), len(actions) + 1)
                os.unlink(os.path.join(self.workdir, self.NAME))

    def test_a_chunk_that_keeps_failing_fails_the_command(self):
        faults = {
            "404": [404],
            "503": [503],
            "reset": [{"drop_after": 1000}],
            "short": [{"short_body": 1000}],
        }
        for name, actions in faults.items():
            with self.subTest(fault=name):
                self.server.reset()
                self.add_file(f"{PROD_A}/base/{self.NAME}", CHUNK * 5 // 2, seed=10)
                self.set_faults([{"method": "GET", "path": self.PATH, "range_start": CHUNK * 2,
                                  "actions": actions, "repeat_last": True}])
                r = self.run_download()
                self.assertNothingLeft(r, "chunk 2 (bytes 20971520-26214399) failed after 5 attempts: ")
                self.assertEqual([g["headers"]["Range"] for g in self.gets(self.PATH)].count(range_header(2)), 5)

    def test_a_chunk_that_fails_for_good_stops_a_silent_sibling(self):
        # Chunk 1's server says nothing for longer than the low-speed rule (30 s)
        # allows; once chunk 2 has failed for good the run must not wait for it.
        self.set_faults([
            {"method": "GET", "path": self.PATH, "range_start": CHUNK, "actions": [{"delay": 40}],
             "repeat_last": True},
            {"method": "GET", "path": self.PATH, "range_start": CHUNK * 2, "actions": [404],
             "repeat_last": True},
        ])
        began = time.monotonic()
        r = self.run_download()
        took = time.monotonic() - began
        self.assertNothingLeft(r, "chunk 2 (bytes 20971520-26214399) failed after 5 attempts: ")
        self.assertLess(took, 15, "the silent chunk held the run until the low-speed rule ended it")

    def test_a_server_that_ignores_range_gives_one_stream(self):
        self.set_faults([{"method": "GET", "path": self.PATH, "actions": [{"ignore_range": True}],
                          "repeat_last": True}])
        r = self.run_download()
        self.assertDownloaded(r)
        whole = [g for g in self.gets(self.PATH) if "Range" not in g["headers"]]
        self.assertEqual(len(whole), 1)

    def test_a_one_chunk_file_accepts_the_whole_file(self):
        data = self.add_file(f"{PROD_A}/base/small.bin", 4000, seed=13)
        self.set_faults([{"method": "GET", "path": f"/download/{PROD_A}/base/small.bin",
                          "actions": [{"ignore_range": True}], "repeat_last": True}])
        r = self.download("-p", PROD_A, "-r", "base", "-f", "small.bin")
        self.assertSucceeded(r)
        self.assertEqual(r.out, progress(1))
        self.assertFileIs(os.path.join(self.workdir, "small.bin"), data)

    def test_a_broken_single_stream_fails_cleanly(self):
        self.set_faults([{"method": "GET", "path": self.PATH,
                          "actions": [{"ignore_range": True, "short_body": CHUNK}], "repeat_last": True}])
        r = self.run_download()
        self.assertNothingLeft(r, "download of the whole file failed after 5 attempts: ")

    def test_invalid_content_length_stops_before_any_chunk(self):
        for name, action in (("absent", {"no_content_length": True}), ("zero", {"content_length": 0})):
            with self.subTest(content_length=name):
                self.server.reset()
                self.add_file(f"{PROD_A}/base/{self.NAME}", CHUNK * 5 // 2, seed=10)
                self.set_faults([{"method": "HEAD", "path": self.PATH, "actions": [action]}])
                r = self.run_download()
                self.assertFailedWith(r, "invalid or missing Content-Length")
                self.assertEqual(r.out, "")
                self.assertEqual(self.entries(), [])
                self.assertEqual(self.requests("GET"), [])

    def test_a_failing_size_query_leaves_nothing(self):
        self.set_faults([{"method": "HEAD", "path": self.PATH, "actions": [404]}])
        r = self.run_download()
        self.assertEqual(r.rc, 255, r)
        self.assertIn("ERROR: error making request: failed to make HTTP request: ", r.err)
        self.assertIn("404", r.err)
        self.assertEqual(self.entries(), [])


class DownloadMemoryTest(DownloadCase):

    def test_peak_memory_does_not_grow_with_chunks_in_flight(self):
        size = CHUNK * 6
        self.configure()
        data = self.add_file(f"{PROD_A}/base/mem.bin", size, seed=14)
        env = {"PATH": PATH_ENV, "HOME": "/root"}
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", self.quarn_bin, "download", "-p", PROD_A,
                               "-r", "base", "-f", "mem.bin", "-c", "6"],
                              cwd=self.workdir, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(proc.returncode, 0, proc)
        self.assertFileIs(os.path.join(self.workdir, "mem.bin"), data)
        peak_kib = int(proc.stderr.decode().strip().splitlines()[-1])
        # Six whole chunks in memory would be 60 MiB. Under a sanitizer the
        # peak is mostly its shadow memory: the download itself still runs.
        if not os.environ.get("QUARN_SANITIZER"):
            self.assertLess(peak_kib, 24 * 1024)


LAST_MODIFIED_A = "Mon, 07 Dec 2026 10:00:00 GMT"
LAST_MODIFIED_B = "Mon, 14 Dec 2026 10:00:00 GMT"
CHANGED = "the file changed on the server while it was downloaded"


class DownloadVersionTest(DownloadCase):
    """A file replaced on the server while its chunks are fetched is never saved as a mix."""

    NAME = "moving.bin"
    PATH = f"/download/{PROD_A}/base/{NAME}"
    NEW = f"{PROD_A}/base/moving-new.bin"

    def setUp(self):
        super().setUp()
        self.configure()
        self.add_file(f"{PROD_A}/base/{self.NAME}", CHUNK * 5 // 2, seed=20)

    def replace_after_two_chunks(self, old, new, new_size=CHUNK * 5 // 2, **extra):
        """The size query and two chunks see the old version; every answer after them the new one."""
        self.add_file(self.NEW, new_size, seed=21)
        self.set_faults([{"path": self.PATH, "actions": [old, old, old, {**new, "file": self.NEW, **extra}],
                          "repeat_last": True}])

    def test_a_replaced_file_fails_and_leaves_nothing(self):
        cases = (
            ("strong ETag", {"etag": '"va"'}, {"etag": '"vb"'}, {}, "If-Range", '"va"'),
            ("strong ETag, conditions ignored", {"etag": '"va"'}, {"etag": '"vb"'}, {"ignore_conditions": True},
             "If-Range", '"va"'),
            ("Last-Modified only", {"last_modified": LAST_MODIFIED_A}, {"last_modified": LAST_MODIFIED_B}, {},
             "If-Range", LAST_MODIFIED_A),
            ("weak ETag, then Last-Modified", {"etag": 'W/"va"', "last_modified": LAST_MODIFIED_A},
             {"etag": 'W/"vb"', "last_modified": LAST_MODIFIED_B}, {}, "If-Range", LAST_MODIFIED_A),
        )
        for name, old, new, extra, header, value in cases:
            with self.subTest(name):
                self.server.reset()
                self.add_file(f"{PROD_A}/base/{self.NAME}", CHUNK * 5 // 2, seed=20)
                self.replace_after_two_chunks(old, new, **extra)
                r = self.download("-p", PROD_A, "-r", "base", "-f", self.NAME, "-c", "1")
                self.assertEqual(r.rc, 255, r)
                self.assertIn("ERROR: " + CHANGED + " (", r.err)
                self.assertEqual(self.entries(), [])
                gets = self.gets(self.PATH)
                self.assertEqual([g["headers"].get(header) for g in gets], [value] * len(gets))
                self.assertEqual(len(gets), 3, "a change is not fetched again")

    def test_a_changed_validator_that_cannot_guard_ranges_still_fails(self):
        # Neither a weak tag nor a tag first seen on a ranged answer can be sent
        # as If-Range: the change shows only by comparing the answers.
        cases = (
            ("weak ETag throughout", {"etag": 'W/"v1"'}, {"etag": 'W/"v1"'}, {"etag": 'W/"v2"'},
             'ETag W/"v1", now W/"v2"'),
            ("strong ETag only on ranged answers", {}, {"etag": '"v1"'}, {"etag": '"v2"'},
             'ETag "v1", now "v2"'),
            ("weak ETag kept, date changed", {"etag": 'W/"v1"', "last_modified": LAST_MODIFIED_A},
             {"etag": 'W/"v1"', "last_modified": LAST_MODIFIED_A},
             {"etag": 'W/"v1"', "last_modified": LAST_MODIFIED_B},
             f"Last-Modified {LAST_MODIFIED_A}, now {LAST_MODIFIED_B}"),
        )
        for name, head, first, later, shown in cases:
            with self.subTest(name):
                self.server.reset()
                self.add_file(f"{PROD_A}/base/{self.NAME}", CHUNK * 5 // 2, seed=20)
                self.add_file(self.NEW, CHUNK * 5 // 2, seed=21)
                self.set_faults([{"path": self.PATH, "actions": [head, first, first, {**later, "file": self.NEW}],
                                  "repeat_last": True}])
                r = self.download("-p", PROD_A, "-r", "base", "-f", self.NAME, "-c", "1")
                self.assertFailedWith(r, f"{CHANGED} ({shown})")
                self.assertEqual(self.entries(), [])
                gets = self.gets(self.PATH)
                self.assertEqual(len(gets), 3, "a change is not fetched again")
                expected_if_range = LAST_MODIFIED_A if "last_modified" in head else None
                self.assertEqual([g["headers"].get("If-Range") for g in gets], [expected_if_range] * 3)

    def test_a_weak_tag_that_only_loses_its_mark_is_the_same_version(self):
        data = self.add_file(f"{PROD_A}/base/{self.NAME}", CHUNK * 5 // 2, seed=20)
        self.set_faults([{"path": self.PATH, "actions": [{"etag": 'W/"v1"'}, {"etag": '"v1"'}], "repeat_last": True}])
        r = self.download("-p", PROD_A, "-r", "base", "-f", self.NAME)
        self.assertSucceeded(r)
        self.assertFileIs(os.path.join(self.workdir, self.NAME), data)

    def test_a_range_total_that_differs_fails_without_any_validator(self):
        self.replace_after_two_chunks({}, {}, new_size=CHUNK * 3)
        r = self.download("-p", PROD_A, "-r", "base", "-f", self.NAME, "-c", "1")
        self.assertFailedWith(r, f"{CHANGED} ({CHUNK * 5 // 2} bytes, now {CHUNK * 3})")
        self.assertEqual(self.entries(), [])

    def test_an_unchanged_file_with_validators_downloads(self):
        data = self.add_file(f"{PROD_A}/base/{self.NAME}", CHUNK * 5 // 2, seed=20)
        for name, action in (("ETag", {"etag": '"va"'}), ("weak ETag only", {"etag": 'W/"va"'}),
                             ("Last-Modified", {"last_modified": LAST_MODIFIED_A})):
            with self.subTest(name):
                self.set_faults([{"path": self.PATH, "actions": [action], "repeat_last": True}])
                r = self.download("-p", PROD_A, "-r", "base", "-f", self.NAME)
                self.assertSucceeded(r)
                self.assertFileIs(os.path.join(self.workdir, self.NAME), data)
                os.unlink(os.path.join(self.workdir, self.NAME))


class DownloadDigestTest(DownloadCase):
    """A digest the server states is checked over the whole file before it gets its name."""

    NAME = "stated.bin"
    PATH = f"/download/{PROD_A}/base/{NAME}"

    def setUp(self):
        super().setUp()
        self.configure()
        self.data = self.add_file(f"{PROD_A}/base/{self.NAME}", CHUNK * 5 // 2, seed=30)

    def run_with(self, digest, **extra):
        self.set_faults([{"path": self.PATH, "actions": [{"digest": digest, **extra}], "repeat_last": True}])
        return self.download("-p", PROD_A, "-r", "base", "-f", self.NAME)

    def test_digests(self):
        cases = (
            ("Repr-Digest", "sha-256", {}),
            ("Repr-Digest", "sha-512", {}),
            ("Digest", "sha-256", {}),
            ("Digest", "sha-512", {}),
            ("Repr-Digest", "sha-256", {"ignore_range": True}),
        )
        for field, algorithm, extra in cases:
            for wrong in (False, True):
                with self.subTest(field=field, algorithm=algorithm, wrong=wrong, **extra):
                    r = self.run_with({"field": field, "algorithm": algorithm, "wrong": wrong}, **extra)
                    if wrong:
                        self.assertEqual(r.rc, 255, r)
                        self.assertIn(f"ERROR: downloaded file does not match the {algorithm} digest stated by "
                                      "the server (", r.err)
                        self.assertEqual(self.entries(), [])
                    else:
                        self.assertSucceeded(r)
                        self.assertFileIs(os.path.join(self.workdir, self.NAME), self.data)
                        os.unlink(os.path.join(self.workdir, self.NAME))

    def test_a_malformed_digest_is_refused_before_any_chunk(self):
        self.set_faults([{"method": "HEAD", "path": self.PATH,
                          "actions": [{"headers": {"Repr-Digest": "sha-256=:bm90IGEgZGlnZXN0:"}}]}])
        r = self.download("-p", PROD_A, "-r", "base", "-f", self.NAME)
        self.assertFailedWith(r, 'the server stated a malformed sha-256 digest in Repr-Digest: "bm90IGEgZGlnZXN0"')
        self.assertEqual(self.gets(self.PATH), [])
        self.assertEqual(self.entries(), [])


class DownloadLimitsTest(DownloadCase):
    """A size the server claims and an output that goes away end the run cleanly."""

    NAME = "claimed.bin"
    PATH = f"/download/{PROD_A}/base/{NAME}"

    def setUp(self):
        super().setUp()
        self.configure()
        self.data = self.add_file(f"{PROD_A}/base/{self.NAME}", CHUNK * 5 // 2, seed=40)
        self.args = [self.quarn_bin, "download", "-p", PROD_A, "-r", "base", "-f", self.NAME]
        self.env = {"PATH": PATH_ENV, "HOME": "/root"}

    def test_a_size_beyond_the_free_space_is_refused_before_any_chunk(self):
        claimed = 999_999_999_999_999_999
        self.set_faults([{"method": "HEAD", "path": self.PATH,
                          "actions": [{"content_length": claimed, "digest": {"algorithm": "sha-256"}}]}])
        cmd = self.args
        if not os.environ.get("QUARN_SANITIZER"):  # a sanitizer's shadow memory needs more room
            cmd = ["prlimit", "--as=1073741824", "--"] + cmd
        proc = subprocess.run(cmd, cwd=self.workdir, env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        err = proc.stderr.decode()
        self.assertEqual(proc.returncode, 255, err)
        self.assertRegex(err, rf"^ERROR: not enough space in {self.workdir}: the file has {claimed} bytes, "
                              r"\d+ bytes are free\n$")
        self.assertEqual(proc.stdout, b"")
        self.assertEqual(self.gets(self.PATH), [])
        self.assertEqual(self.entries(), [])

    def test_an_output_closed_before_the_first_line_fails_and_leaves_nothing(self):
        # The reader is gone before the first progress line: every write to
        # standard output fails, whatever the machine's speed.
        for name, faults, gets in (("chunks", [], 3),
                                   ("one stream", [{"method": "GET", "path": self.PATH,
                                                    "actions": [{"ignore_range": True}], "repeat_last": True}], 4)):
            with self.subTest(name):
                self.server.reset()
                self.add_file(f"{PROD_A}/base/{self.NAME}", CHUNK * 5 // 2, seed=40)
                self.set_faults(faults)
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    proc = subprocess.run(self.args + ["-c", "1"], cwd=self.workdir, env=self.env,
                                          stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.PIPE,
                                          timeout=120)
                finally:
                    os.close(write_end)
                self.assertEqual(proc.returncode, 255, proc)
                self.assertEqual(proc.stderr.decode(), "ERROR: failed to print progress: write: broken pipe\n")
                self.assertEqual(self.entries(), [])
                self.assertLessEqual(len(self.gets(self.PATH)), gets, "a closed output is not fetched again")

    def test_a_reader_that_leaves_after_one_byte_leaves_no_temp_folder(self):
        # `quarn download ... | head -c 1`: whether the run ends before the
        # reader leaves or after, it either saves the whole file or nothing.
        proc = subprocess.Popen(self.args + ["-c", "1"], cwd=self.workdir, env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = proc.stdout.read(1)
        proc.stdout.close()
        err = proc.stderr.read().decode()
        proc.wait(timeout=120)
        proc.stderr.close()
        self.assertEqual(first, b"3")
        self.assertIn(proc.returncode, (0, 255), err)
        self.assertNoTempFolder()
        if proc.returncode == 0:
            self.assertFileIs(os.path.join(self.workdir, self.NAME), self.data)
        else:
            self.assertEqual(err, "ERROR: failed to print progress: write: broken pipe\n")
            self.assertEqual(self.entries(), [])


class DownloadHttp2OnlyTest(DownloadCase):
    """A TLS server that offers only HTTP/2 and closes every other connection."""

    def start_h2_server(self, data_path):
        ca = test_ca()
        server = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "h2only_server.py")
        log = open(os.path.join(scratch_dir(), f"h2only-{os.getpid()}-{id(self)}.log"), "w+")
        self.addCleanup(log.close)
        proc = subprocess.Popen([sys.executable, server, "--cert", os.path.join(ca, "server.pem"),
                                 "--key", os.path.join(ca, "server.key"), "--file", data_path],
                                stdout=subprocess.PIPE, stderr=log, stdin=subprocess.DEVNULL)
        self.addCleanup(proc.wait, 30)
        self.addCleanup(proc.terminate)
        self.addCleanup(proc.stdout.close)
        line = proc.stdout.readline().decode()
        self.assertTrue(line.startswith("LISTENING "), line)
        return int(line.split()[1]), os.path.join(ca, "ca.pem"), log

    def test_chunks_move_to_http2_when_the_server_speaks_nothing_else(self):
        data = expected_bytes(CHUNK * 5 // 2, seed=50)
        data_path = os.path.join(scratch_dir(), "h2only.bin")
        with open(data_path, "wb") as f:
            f.write(data)
        port, ca_file, log = self.start_h2_server(data_path)
        r = self.download("-u", f"https://127.0.0.1:{port}/files/h2only.bin", env={"SSL_CERT_FILE": ca_file})
        self.assertSucceeded(r)
        self.assertEqual(r.out, progress(3))
        self.assertFileIs(os.path.join(self.workdir, "h2only.bin"), data)
        log.seek(0)
        lines = log.read().splitlines()
        self.assertIn("h2 HEAD -", lines)
        self.assertEqual(sorted({line.split()[2] for line in lines if line.startswith("h2 GET ")}),
                         sorted(range_header(i) for i in range(3)))


if __name__ == "__main__":
    unittest.main()
