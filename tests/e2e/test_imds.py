"""Cloud telemetry through the real metadata addresses of the test namespace:
169.254.169.254:80 (on its loopback) and metadata.google.internal (its /etc/hosts)."""

import contextlib
import json
import os
import re
import subprocess
import sys
import time
import unittest

import harness
from harness import PROD_A, QuarnTestCase

FAKE_IMDS = os.path.join(harness.DEVSERVER_DIR, "fake_imds.py")
METADATA_IP = "169.254.169.254"
TIME_RE = r'"collection_time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)"\}$'


class CloudTelemetryTest(QuarnTestCase):

    @contextlib.contextmanager
    def fake_imds(self, *modes):
        """The fake metadata service on the real address, for the block; yields a
        reader of its request log."""
        log = os.path.join(self.workdir, f"imds-{'-'.join(modes)}.jsonl")
        with subprocess.Popen([sys.executable, FAKE_IMDS, "--host", METADATA_IP, "--port", "80",
                               "--mode", ",".join(modes), "--log", log],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) as proc:
            try:
                line = proc.stdout.readline().decode()
                self.assertTrue(line.startswith("LISTENING"), line)

                def requests():
                    if not os.path.exists(log):
                        return []
                    with open(log) as f:
                        return [json.loads(l) for l in f]
                yield requests
            finally:
                proc.kill()

    def configure_product(self, **creds):
        self.configure(**creds)
        self.write_config(self.read_config().replace(
            "enabled: {}\n", f"enabled:\n  {PROD_A}:\n    provider: default\n    osInfo:\n"
                             "      osID: el\n      osVersion: \"9.4\"\n      arch: x86_64\n"))

    def refresh(self, *extra):
        """Runs refresh with one enabled product; returns the result, the seconds it
        took and the X-IMDS-Data text its repository request carried."""
        self.configure_product()
        start = time.monotonic()
        r = self.quarn("refresh", *extra)
        took = time.monotonic() - start
        self.assertSucceeded(r)
        reqs = self.requests("GET", "/api/v1/dnf-config/")
        self.assertEqual(len(reqs), 1, reqs)
        return r, took, reqs[0]["headers"].get("X-IMDS-Data")

    def test_each_cloud_answers_on_its_real_address(self):
        cases = [
            ("aws", '{"provider":"aws","listing_legitimacy":{"marketplace_product_codes":["prod-code-1",'
                    '"prod-code-2"]},"instance_tracking":{"aws_instance_id":"i-0123456789abcdef0"},'),
            ("azure-noplan", '{"provider":"azure","listing_legitimacy":{"azure_plan":{},"azure_image_reference":'
                             '{"publisher":"ulvar","offer":"quarn-offer","sku":"quarn-sku","version":"1.2.3"}},'
                             '"instance_tracking":{"azure_vm_id":"02aab8a4-74ef-476e-8182-f6d2ba4166a6"},'),
            ("gcp", '{"provider":"gcp","listing_legitimacy":{"gcp_licenses":["1000201","7883559014960410759"]},'
                    '"instance_tracking":{"gcp_instance_id":"1234567890123456789012345"},'),
            ("oci-escape", '{"provider":"oci","listing_legitimacy":{"oci_image_ocid":'
                           '"ocid1.image.oc1\\u003cx\\u003e\\u0026y"},'
                           '"instance_tracking":{"oci_instance_ocid":"ocid1.instance.oc1.phx.abcd"},'),
        ]
        for mode, head in cases:
            with self.subTest(mode=mode), self.fake_imds(mode) as imds_requests:
                self.clean_host()
                r, _, header = self.refresh("--debug")
                self.assertIsNotNone(header)
                self.assertTrue(header.startswith(head), header)
                self.assertRegex(header[len(head):], "^" + TIME_RE)
                self.assertIn("IMDS telemetry data collected\n", r.out)
                for req in imds_requests():
                    names = [n.lower() for n, _ in req["headers"]]
                    self.assertNotIn("user-agent", names, req)
                    self.assertNotIn("x-imds-data", names, req)
                    if req["path"].startswith("/computeMetadata/"):
                        self.assertEqual(dict(req["headers"])["Host"], "metadata.google.internal", req)

    def test_login_collects_once_for_register_and_its_refresh(self):
        self.configure_product(user="", token="")  # no credentials yet: login proceeds
        with self.fake_imds("aws") as imds_requests:
            self.assertSucceeded(self.quarn("login", "-u", harness.ALICE, "-t", harness.ALICE_TOKEN))
        self.assertEqual([(q["method"], q["path"]) for q in imds_requests()],
                         [("PUT", "/latest/api/token"), ("GET", "/latest/dynamic/instance-identity/document")])
        sent = [q["headers"].get("X-IMDS-Data") for q in self.requests()
                if q["path"] == "/register" or q["path"].startswith("/api/v1/dnf-config/")]
        self.assertGreaterEqual(len(sent), 2)
        self.assertEqual(len(set(sent)), 1, sent)  # the same document, time included

    def assertNoneAfterTheTimeouts(self, took, header):
        self.assertRegex(header, '^{"provider":"none",' + TIME_RE)
        # AWS and Azure use 2 s each, GCP the last second: never given up sooner.
        # A client that hangs is ended by the harness's process timeout.
        self.assertGreater(took, 4.5)

    def test_silent_metadata_service_ends_the_collection_at_five_seconds(self):
        with self.fake_imds("blackhole") as imds_requests:
            _, took, header = self.refresh()
            asked = [(q["method"], q["path"]) for q in imds_requests()]
        self.assertNoneAfterTheTimeouts(took, header)
        # The shared deadline shows in what was asked, not in a clock reading:
        # a deadline per cloud would try OCI as well.
        self.assertEqual(asked, [("PUT", "/latest/api/token"), ("GET", "/metadata/instance?api-version=2021-02-01"),
                                 ("GET", "/computeMetadata/v1/?alt=json")])

    def test_metadata_address_that_swallows_packets(self):
        # Route the address into a tun device nobody reads: connections never complete.
        ip = ["ip"]
        subprocess.run(ip + ["addr", "del", METADATA_IP + "/32", "dev", "lo"], check=True)
        self.addCleanup(subprocess.run, ip + ["addr", "add", METADATA_IP + "/32", "dev", "lo"], check=True)
        subprocess.run(ip + ["tuntap", "add", "dev", "imdsdrop0", "mode", "tun"], check=True)
        self.addCleanup(subprocess.run, ip + ["tuntap", "del", "dev", "imdsdrop0", "mode", "tun"], check=True)
        subprocess.run(ip + ["link", "set", "imdsdrop0", "up"], check=True)
        subprocess.run(ip + ["route", "add", METADATA_IP + "/32", "dev", "imdsdrop0"], check=True)
        _, took, header = self.refresh()
        self.assertNoneAfterTheTimeouts(took, header)


if __name__ == "__main__":
    unittest.main()
