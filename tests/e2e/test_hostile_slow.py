"""A service that answers a byte at a time: an exchange moving fewer than
1,000 bytes a second for 30 seconds ends, counts as a failure without a
response and is not retried; a dripping download chunk is fetched again.
Each case takes about half a minute, so they live apart from
test_hostile_network.py and run beside it."""

import hashlib
import os
import unittest

from harness import ALICE, ALICE_TOKEN, PROD_A, PROD_B, QuarnTestCase

CHUNK = 10 << 20
# The low-speed rule ends an exchange after 30 s; this leaves room for a slow machine.
BOUND = 100
REPO_SECTION = "[r]\nname=r\nbaseurl=http://h/\n"


def dripping(head, unit):
    """An answer that never ends, two bytes a second."""
    return {"repeat": {"head": head, "unit": unit}, "drip": 2}


class DripTest(QuarnTestCase):

    def test_a_dripping_answer_ends_as_a_failure_without_retries(self):
        cases = [
            ("records", ["list"], "/api/v1/products", dripping("[", '{"id":"p","name":"P"},')),
            ("product record", ["list", PROD_A], f"/api/v1/products/{PROD_A}",
             dripping('{"name":"A","description":"', "x")),
            ("repository definitions", ["enable", PROD_B], f"/api/v1/dnf-config/{PROD_B}",
             dripping("", REPO_SECTION)),
            ("register", ["login", "-u", ALICE, "-t", ALICE_TOKEN, "-s", self.server_url], "/register",
             dripping('{"user":"alice","pad":"', "x")),
        ]
        for name, args, path, action in cases:
            with self.subTest(name):
                self.clean_host()
                if args[0] != "login":
                    self.configure()
                self.set_faults([{"path": path, "actions": [action], "repeat_last": True}])
                r = self.quarn(*args, timeout=BOUND)
                self.assertEqual(r.rc, 255, r)
                self.assertEqual(r.err.count("ERROR: "), 1, r)
                self.assertRegex(r.err, "(?i)too slow|timed? ?out|deadline")
                self.assertEqual(len([q for q in self.requests() if q["path"] == path]), 1, "not retried")

    def test_a_dripping_download_chunk_is_fetched_again(self):
        self.configure()
        data = self.add_file(f"{PROD_A}/base/drip.bin", CHUNK + 5000, seed=31)
        path = f"/download/{PROD_A}/base/drip.bin"
        self.set_faults([{"method": "GET", "path": path, "range_start": CHUNK, "actions": [{"drip": 2}]}])
        r = self.quarn("download", "-p", PROD_A, "-r", "base", "-f", "drip.bin", timeout=BOUND + 20)
        self.assertEqual(r.rc, 0, r)
        second = [q for q in self.requests("GET", path) if q["headers"].get("Range", "").startswith(f"bytes={CHUNK}-")]
        self.assertEqual(len(second), 2, "the dripping chunk is fetched once more")
        with open(os.path.join(self.workdir, "drip.bin"), "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), hashlib.sha256(data).hexdigest())


if __name__ == "__main__":
    unittest.main()
