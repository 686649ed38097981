"""The host's status record (/var/lib/quarn/status.json) and the metrics file
for node_exporter's textfile collector (quarn.prom in $QUARN_TEXTFILE_DIR)."""

import json
import os
import re
import select
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

from harness import (ALICE, ALICE_TOKEN, PROD_A, PROD_B, PROD_C, QuarnTestCase, free_port, repo_file,
                     scratch_dir)

STATUS_DIR = "/var/lib/quarn"
STATUS_FILE = STATUS_DIR + "/status.json"
RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
# prod-c is gone at the service: 404 for its record and its definitions.
REVOKE_PROD_C = [{"path": "/prod-c(/|$)", "match": "regex", "actions": [404], "repeat_last": True}]
NO_PROXY_VARS = {v: None for v in ("HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY",
                                   "no_proxy", "ALL_PROXY", "all_proxy")}


def metric_lines(text):
    """The samples of a text-format metrics file as {"name{labels}": "value"}."""
    samples = {}
    for line in text.splitlines():
        if line and not line.startswith("#"):
            key, _, value = line.rpartition(" ")
            samples[key] = value
    return samples


class StatusCase(QuarnTestCase):
    def setUp(self):
        super().setUp()
        # nsrun's /var/lib is an overlay that dies with the namespace.
        shutil.rmtree(STATUS_DIR, ignore_errors=True)
        if os.path.lexists(STATUS_DIR):
            os.unlink(STATUS_DIR)
        self.addCleanup(lambda: os.path.isfile(STATUS_DIR) and os.unlink(STATUS_DIR))
        self.textfile_dir = tempfile.mkdtemp(prefix="textfile-", dir=scratch_dir())
        os.chmod(self.textfile_dir, 0o755)
        self.addCleanup(shutil.rmtree, self.textfile_dir, True)

    def run_quarn(self, *args, env=None):
        return self.quarn(*args, env={"QUARN_TEXTFILE_DIR": self.textfile_dir, **NO_PROXY_VARS, **(env or {})})

    def status(self):
        with open(STATUS_FILE) as f:
            return json.load(f)

    def prom_path(self):
        return os.path.join(self.textfile_dir, "quarn.prom")

    def metrics(self):
        with open(self.prom_path()) as f:
            return f.read()

    def enabled_host(self, *products):
        self.configure()
        self.assertSucceeded(self.run_quarn("enable", "--no-post-scripts", *products))


class RevokedProductTest(StatusCase):
    def test_refresh_with_a_revoked_product(self):
        self.enabled_host(PROD_A, PROD_C)
        self.assertSucceeded(self.run_quarn("refresh"))
        good = self.status()
        self.assertEqual(good["refresh"]["result"], "ok")
        self.assertRegex(good["refresh"]["last_success"], RFC3339)

        self.set_faults(REVOKE_PROD_C)
        r = self.run_quarn("refresh")
        self.assertEqual(r.rc, 255, r)
        self.assertIn("prod-c: Error on refresh\n", r.out)
        self.assertIn("ERROR: failed to enable some products: failed to refresh product prod-c: ", r.err)

        st = self.status()
        self.assertEqual(st["version"], 1)
        self.assertRegex(st["client"], r"^v\d")
        self.assertEqual(st["server"], self.server_url)
        self.assertEqual(st["refresh"]["result"], "failed")
        self.assertEqual(st["refresh"]["last_success"], good["refresh"]["last_success"])
        for member in ("last_attempt_start", "last_attempt_end"):
            self.assertRegex(st["refresh"][member], RFC3339)
        self.assertEqual(st["last_command"]["name"], "refresh")
        self.assertEqual(st["last_command"]["result"], "failed")
        self.assertEqual(st["last_command"]["class"], "not_found")
        self.assertEqual(sorted(st["products"]), [PROD_A, PROD_C])
        a, c = st["products"][PROD_A], st["products"][PROD_C]
        self.assertEqual(a["result"], "ok")
        self.assertNotIn("class", a)
        self.assertEqual(c["result"], "failed")
        self.assertEqual(c["class"], "not_found")
        self.assertIn("404", c["message"])
        self.assertEqual(c["last_success"], good["products"][PROD_C]["last_success"])
        # Refresh keeps the lost product's file, as it always did.
        self.assertTrue(os.path.exists(repo_file(PROD_C)))

        self.assertEqual(stat.S_IMODE(os.stat(STATUS_DIR).st_mode), 0o755)
        self.assertEqual(stat.S_IMODE(os.stat(STATUS_FILE).st_mode), 0o644)
        self.assertEqual(stat.S_IMODE(os.stat(self.prom_path()).st_mode), 0o644)
        self.assertEqual(sorted(os.listdir(self.textfile_dir)), ["quarn.prom"])  # no temp file left

        samples = metric_lines(self.metrics())
        self.assertEqual(samples["quarn_refresh_success"], "0")
        self.assertEqual(samples["quarn_products_enabled"], "2")
        self.assertEqual(samples['quarn_product_refresh_success{product="prod-a"}'], "1")
        self.assertEqual(samples['quarn_product_refresh_success{product="prod-c"}'], "0")
        self.assertEqual(samples['quarn_product_error{product="prod-c",class="not_found"}'], "1")
        self.assertNotIn('quarn_product_error{product="prod-a"', self.metrics())
        self.assertNotEqual(samples["quarn_refresh_last_success_timestamp_seconds"], "0")
        self.assertIn(f'quarn_info{{version="{st["client"]}",server="{self.server_url}"}}', samples)

    @unittest.skipUnless(shutil.which("promtool"), "promtool is not installed (scripts/setup.sh installs it)")
    def test_promtool_accepts_the_metrics(self):
        self.enabled_host(PROD_A, PROD_C)
        self.set_faults(REVOKE_PROD_C)
        self.run_quarn("refresh")
        with open(self.prom_path(), "rb") as f:
            check = subprocess.run(["promtool", "check", "metrics"], stdin=f, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout.decode(errors="replace"))


class NodeExporter:
    """prometheus-node-exporter with only its textfile collector, on a loopback port."""

    def __init__(self, textfile_dir):
        self.port = free_port()
        self.proc = subprocess.Popen(
            ["prometheus-node-exporter", f"--web.listen-address=127.0.0.1:{self.port}",
             "--collector.disable-defaults", "--collector.textfile",
             f"--collector.textfile.directory={textfile_dir}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.log = b""
        # It logs its listening address once the socket is bound.
        deadline = time.monotonic() + 60
        while b"Listening on" not in self.log:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.proc.stderr], [], [], max(left, 0))
            chunk = os.read(self.proc.stderr.fileno(), 4096) if ready else b""
            if not chunk:
                self.stop()
                raise RuntimeError("node exporter did not start: " + self.log.decode(errors="replace"))
            self.log += chunk

    def scrape(self):
        r = subprocess.run(["curl", "-sS", "--noproxy", "*", f"http://127.0.0.1:{self.port}/metrics"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if r.returncode != 0:
            raise RuntimeError("scrape failed: " + r.stderr.decode(errors="replace"))
        return r.stdout.decode()

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stderr.close()


@unittest.skipUnless(shutil.which("prometheus-node-exporter"),
                     "prometheus-node-exporter is not installed (scripts/setup.sh installs it)")
class NodeExporterTest(StatusCase):
    def test_textfile_collector_serves_the_families(self):
        self.enabled_host(PROD_A, PROD_C)
        self.set_faults(REVOKE_PROD_C)
        self.run_quarn("refresh")
        exporter = NodeExporter(self.textfile_dir)
        self.addCleanup(exporter.stop)
        scraped = metric_lines(exporter.scrape())
        self.assertEqual(scraped.get("node_textfile_scrape_error"), "0", exporter.scrape())
        self.assertEqual(scraped["quarn_refresh_success"], "0")
        self.assertEqual(scraped['quarn_product_error{class="not_found",product="prod-c"}'], "1")
        self.assertEqual(scraped['quarn_product_refresh_success{product="prod-a"}'], "1")
        for family in ("quarn_refresh_last_attempt_timestamp_seconds", "quarn_refresh_last_success_timestamp_seconds",
                       "quarn_products_enabled", "quarn_product_last_success_timestamp_seconds", "quarn_info"):
            self.assertTrue(any(k.startswith(family) for k in scraped), family)


class ClassesAndCommandsTest(StatusCase):
    def test_dead_proxy_is_class_proxy(self):
        self.enabled_host(PROD_A)
        dead = f"http://127.0.0.1:{free_port()}"
        r = self.run_quarn("refresh", env={"HTTP_PROXY": dead, "HTTPS_PROXY": dead})
        self.assertEqual(r.rc, 255, r)
        st = self.status()
        self.assertEqual(st["products"][PROD_A]["class"], "proxy")
        self.assertEqual(st["last_command"]["class"], "proxy")
        self.assertEqual(st["refresh"]["result"], "failed")
        self.assertIsNone(st["refresh"]["last_success"])

    def test_wrong_credentials_are_class_auth(self):
        self.enabled_host(PROD_A)
        self.write_config(self.read_config().replace(ALICE_TOKEN, "wrong-token"))
        self.assertEqual(self.run_quarn("refresh").rc, 255)
        self.assertEqual(self.status()["products"][PROD_A]["class"], "auth")

    def test_commands_update_products_and_last_command(self):
        # login, with nothing enabled yet: its own refresh has nothing to do.
        r = self.run_quarn("login", "-u", ALICE, "-t", ALICE_TOKEN, "-s", self.server_url)
        self.assertSucceeded(r)
        st = self.status()
        self.assertEqual((st["last_command"]["name"], st["last_command"]["result"]), ("login", "ok"))
        self.assertEqual(st["refresh"]["result"], "ok")
        self.assertEqual(st["products"], {})

        self.assertSucceeded(self.run_quarn("enable", "--no-post-scripts", PROD_A, PROD_C))
        st = self.status()
        self.assertEqual(st["last_command"]["name"], "enable")
        self.assertEqual(sorted(st["products"]), [PROD_A, PROD_C])
        self.assertEqual({p["result"] for p in st["products"].values()}, {"ok"})
        # dnf writes files but records no product, so it adds no entry.
        self.assertSucceeded(self.run_quarn("dnf", PROD_B))
        st = self.status()
        self.assertEqual(st["last_command"]["name"], "dnf")
        self.assertEqual(sorted(st["products"]), [PROD_A, PROD_C])

        self.assertSucceeded(self.run_quarn("disable", PROD_A))
        st = self.status()
        self.assertEqual(st["last_command"]["name"], "disable")
        self.assertEqual(sorted(st["products"]), [PROD_C])
        self.assertNotIn('product="prod-a"', self.metrics())
        self.assertIn("quarn_products_enabled 1\n", self.metrics())

        # A failed enable is recorded; a product never enabled gets no entry.
        r = self.run_quarn("enable", "--no-post-scripts", "prod-nowhere")
        self.assertEqual(r.rc, 255, r)
        st = self.status()
        self.assertEqual(st["last_command"]["name"], "enable")
        self.assertEqual(st["last_command"]["result"], "failed")
        self.assertEqual(st["last_command"]["class"], "not_found")
        self.assertEqual(sorted(st["products"]), [PROD_C])

    def test_dry_run_records_nothing(self):
        self.configure()
        self.assertSucceeded(self.run_quarn("enable", "--print", PROD_A))
        self.assertFalse(os.path.exists(STATUS_FILE))

    def test_credentials_never_reach_the_files(self):
        host_port = self.server_url.split("://", 1)[1]
        self.configure(server=f"http://someone:s3cret-pw@{host_port}")
        self.assertSucceeded(self.run_quarn("disable", PROD_A))
        for text in (open(STATUS_FILE).read(), self.metrics()):
            self.assertNotIn("s3cret-pw", text)
            self.assertNotIn("someone", text)
            self.assertNotIn(ALICE_TOKEN, text)
        self.assertEqual(self.status()["server"], self.server_url)


class UnwritableStatusTest(StatusCase):
    def test_unwritable_status_never_changes_the_outcome(self):
        self.enabled_host(PROD_A)
        shutil.rmtree(STATUS_DIR)
        with open(STATUS_DIR, "w") as f:  # a file where the directory belongs
            f.write("in the way\n")
        r = self.run_quarn("refresh")
        self.assertSucceeded(r)
        self.assertEqual(r.err, "")
        self.assertIn("All products have been refreshed successfully\n", r.out)
        # The metrics do not depend on the status file.
        self.assertIn("quarn_refresh_success 1\n", self.metrics())

        r = self.run_quarn("-d", "refresh")
        self.assertSucceeded(r)
        self.assertEqual(r.err.count("could not write the status record: "), 1, r)

        # Without the textfile directory, failing metrics are said the same way.
        os.unlink(STATUS_DIR)
        shutil.rmtree(self.textfile_dir)
        r = self.run_quarn("-d", "disable", PROD_A)
        self.assertSucceeded(r)
        self.assertEqual(r.err.count("could not write the metrics: "), 1, r)
        self.assertEqual(self.status()["products"], {})


if __name__ == "__main__":
    unittest.main()
