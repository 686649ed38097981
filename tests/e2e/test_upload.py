"""upload: one streamed POST into a repository of the local service."""

import hashlib
import os
import subprocess
import unittest

from harness import ALICE, ALICE_TOKEN, PATH_ENV, PROD_A, QuarnTestCase

REMOTE = "Packages/x/tool.rpm"
UPLOAD_PATH = f"/api/v1/upload/{PROD_A}/base/{REMOTE}"


class UploadTest(QuarnTestCase):

    def make_file(self, size, name="tool.rpm"):
        path = os.path.join(self.workdir, name)
        data = os.urandom(size)
        with open(path, "wb") as f:
            f.write(data)
        return path, data

    def test_file_goes_out_whole_with_its_length_and_location(self):
        self.configure()
        path, data = self.make_file(3 * (1 << 20) + 7)
        r = self.quarn("upload", path, PROD_A, "base", REMOTE)
        self.assertSucceeded(r)
        self.assertEqual(r.out, f"Uploaded file is available at:\n   {self.server_url}/files/{PROD_A}/base/{REMOTE}\n")
        posts = self.requests("POST")
        self.assertEqual(len(posts), 1)
        req = posts[0]
        self.assertEqual(req["path"], UPLOAD_PATH)
        self.assertEqual(req["body_len"], len(data))
        self.assertEqual(req["sha256"], hashlib.sha256(data).hexdigest())
        self.assertEqual(req["headers"]["Content-Length"], str(len(data)))
        self.assertNotIn("Transfer-Encoding", req["headers"])
        self.assertNotIn("Content-Type", req["headers"])
        self.assertNotIn("X-IMDS-Data", req["headers"])
        self.assertEqual(req["auth"], (ALICE, ALICE_TOKEN))
        with open(self.server.stored_path(f"{PROD_A}/base/{REMOTE}"), "rb") as f:
            self.assertEqual(f.read(), data)

    def test_location_is_plain_concatenation_of_what_was_typed(self):
        # The stored server text and the remote path are printed as they are,
        # while the request path is joined and cleaned.
        self.configure(server=self.server_url + "/")
        path, _ = self.make_file(10)
        r = self.quarn("upload", path, PROD_A, "base", "dir//./a b.rpm")
        self.assertSucceeded(r)
        self.assertEqual(r.out, f"Uploaded file is available at:\n   {self.server_url}//files/{PROD_A}/base/dir//./a b.rpm\n")
        self.assertEqual(self.requests("POST")[0]["path"], f"/api/v1/upload/{PROD_A}/base/dir/a%20b.rpm")

    def test_server_error_is_not_retried(self):
        self.configure()
        self.set_faults([{"method": "POST", "path": UPLOAD_PATH, "actions": [500], "repeat_last": True}])
        path, _ = self.make_file(1000)
        r = self.quarn("upload", path, PROD_A, "base", REMOTE)
        self.assertEqual(r.rc, 255, r)
        self.assertEqual(r.err.count("ERROR: "), 1, r)
        self.assertIn(": 500: ", r.err)
        self.assertEqual(r.out, "")
        self.assertEqual(len(self.requests("POST")), 1)

    def test_empty_credentials_still_send_authorization(self):
        self.configure(user="", token="")
        path, _ = self.make_file(100)
        r = self.quarn("upload", path, PROD_A, "base", REMOTE)
        self.assertEqual(r.rc, 255, r)  # the service wants a user for uploads
        posts = self.requests("POST")
        self.assertEqual(len(posts), 1)
        self.assertEqual(posts[0]["auth"], ("", ""))

    def test_no_server_configured_sends_nothing(self):
        path, _ = self.make_file(100)
        r = self.quarn("upload", path, PROD_A, "base", REMOTE)
        self.assertEqual(r.rc, 255, r)
        self.assertEqual(r.err.count("ERROR: "), 1, r)
        self.assertEqual(r.out, "")
        self.assertEqual(self.requests(), [])

    def test_refusals_before_any_request(self):
        self.configure()
        path, _ = self.make_file(10)
        for args, message in (((path, PROD_A, "base"), "accepts 4 arg(s), received 3"),
                              ((path, PROD_A, "base", REMOTE, "extra"), "accepts 4 arg(s), received 5")):
            with self.subTest(args=len(args)):
                self.assertFailedWith(self.quarn("upload", *args), message)
        r = self.quarn("upload", os.path.join(self.workdir, "missing.rpm"), PROD_A, "base", REMOTE)
        self.assertFailedWith(r, f"could not open file: open {self.workdir}/missing.rpm: no such file or directory")
        self.assertEqual(self.requests(), [])

    def test_memory_stays_flat_for_a_large_file(self):
        self.configure()
        path = os.path.join(self.workdir, "big.bin")
        with open(path, "wb") as f:
            f.truncate(96 << 20)  # sparse: cheap to make, still 96 MiB to send
        env = {"PATH": PATH_ENV, "HOME": "/root"}
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", self.quarn_bin, "upload", path, PROD_A, "base", "big.bin"],
                              cwd=self.workdir, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(proc.returncode, 0, proc)
        self.assertEqual(self.requests("POST")[0]["body_len"], 96 << 20)
        self.assertLess(int(proc.stderr.decode().strip().splitlines()[-1]), 24 * 1024)


if __name__ == "__main__":
    unittest.main()
