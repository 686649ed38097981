"""login, refresh and disable through the real binary against the local service."""

import json
import os
import stat
import subprocess
import sys
import unittest

import harness
from harness import (ALICE, ALICE_TOKEN, BOB, BOB_TOKEN, CONFIG_DIR, CONFIG_PATH, PROD_A, PROD_B,
                     PROD_C, QuarnTestCase, REPOS_DIR, repo_file)

FAKE_IMDS = os.path.join(harness.DEVSERVER_DIR, "fake_imds.py")


def enabled_entry(product, provider="default"):
    return (f"  {product}:\n    provider: {provider}\n    osInfo:\n      osID: el\n"
            f"      osVersion: \"9.4\"\n      arch: x86_64\n")


class LoginTest(QuarnTestCase):

    def login(self, *extra, user=ALICE, token=ALICE_TOKEN, **kw):
        return self.quarn("login", "-u", user, "-t", token, *extra, **kw)

    def test_first_login_creates_config_and_reports_no_products(self):
        r = self.login("--server", self.server_url)
        self.assertSucceeded(r)
        self.assertEqual(r.out, f"Connected to {self.server_url}\nNo products are currently enabled\n")
        self.assertEqual(stat.S_IMODE(os.stat(CONFIG_DIR).st_mode), 0o750)
        self.assertEqual(stat.S_IMODE(os.stat(CONFIG_PATH).st_mode), 0o600)
        self.assertEqual(self.read_config(),
                         f"userName: {ALICE}\nuserToken: {ALICE_TOKEN}\norganization: \"\"\n"
                         f"orgToken: \"\"\nserver: {self.server_url}\nenabled: {{}}\n")
        register = self.requests("GET", "/register")
        self.assertEqual(len(register), 1)
        self.assertEqual(register[0]["auth"], (ALICE, ALICE_TOKEN))
        self.assertEqual(register[0]["headers"]["User-Agent"], harness.USER_AGENT)
        self.assertNotIn("Accept", register[0]["headers"])

    def test_register_alias_and_credentials_from_environment(self):
        r = self.quarn("register", "--server", self.server_url,
                       env={"QUARN_USER": ALICE, "QUARN_TOKEN": ALICE_TOKEN})
        self.assertSucceeded(r)
        self.assertEqual(self.requests("GET", "/register")[0]["auth"], (ALICE, ALICE_TOKEN))

    def test_required_flags(self):
        r = self.quarn("login")
        self.assertFailedWith(r, 'required flag(s) "token", "user" not set')
        self.assertEqual(self.requests(), [])

    def test_login_after_noauth_keeps_stored_server(self):
        self.assertSucceeded(self.quarn("noauth-login", "--server", self.server_url))
        r = self.login("--server", "http://127.0.0.1:9")
        self.assertSucceeded(r)
        self.assertIn(f"Connected to {self.server_url}\n", r.out)
        self.assertIn(f"server: {self.server_url}\n", self.read_config())

    def test_second_login_refused_before_any_request(self):
        self.configure()
        before = self.read_config()
        r = self.login("--server", self.server_url)
        self.assertFailedWith(r, "ulvar client configuration with user credentials exists, "
                                 "use -f to override existing configuration")
        self.assertEqual(self.requests(), [])
        self.assertEqual(self.read_config(), before)

    def test_half_stored_credentials_do_not_count(self):
        self.configure(user=ALICE, token="")
        self.assertSucceeded(self.login())

    def test_stored_token_makes_a_readable_config_owner_only(self):
        self.configure(user="", token="")
        os.chmod(CONFIG_PATH, 0o644)
        self.assertSucceeded(self.login("--server", self.server_url))
        self.assertIn(f"userToken: {ALICE_TOKEN}\n", self.read_config())
        self.assertEqual(stat.S_IMODE(os.stat(CONFIG_PATH).st_mode), 0o600)

    def test_rejected_credentials_leave_config_byte_for_byte(self):
        self.configure(user="", token="")
        self.write_config(self.read_config() + "\n# hand edit kept\n", mode=0o640)
        before = self.read_config()
        r = self.login(token="wrong-token")
        self.assertEqual(r.rc, 255, r)
        self.assertIn("ERROR: bad status code from server: 401: ", r.err)
        self.assertEqual(self.read_config(), before)
        self.assertEqual(stat.S_IMODE(os.stat(CONFIG_PATH).st_mode), 0o640)

    def test_force_switches_server_and_refreshes_under_new_credentials(self):
        self.write_config(f"userName: {BOB}\nuserToken: {BOB_TOKEN}\norganization: org\norgToken: ot\n"
                          f"server: http://127.0.0.1:9\nenabled:\n" + enabled_entry(PROD_A))
        r = self.login("-f", "-s", self.server_url)
        self.assertSucceeded(r)
        self.assertIn(f"Connected to {self.server_url}\n", r.out)
        self.assertIn("Refreshing 1 product(s)...\n\nRefreshing product: prod-a\n", r.out)
        self.assertIn("All products have been refreshed successfully\n", r.out)
        config = self.read_config()
        self.assertIn(f"userName: {ALICE}\n", config)
        self.assertIn("organization: org\norgToken: ot\n", config)
        self.assertIn("  prod-a:\n", config)
        dnf = self.requests("GET", "/api/v1/dnf-config/prod-a")
        self.assertEqual(len(dnf), 1)
        self.assertEqual(dnf[0]["auth"], (ALICE, ALICE_TOKEN))
        self.assertTrue(os.path.exists(repo_file(PROD_A)))

    def test_refresh_failure_is_printed_and_login_still_succeeds(self):
        self.write_config(f"userName: \"\"\nuserToken: \"\"\norganization: \"\"\norgToken: \"\"\n"
                          f"server: {self.server_url}\nenabled:\n" + enabled_entry("prod-missing"))
        r = self.login()
        self.assertEqual(r.rc, 0, r)
        self.assertIn("prod-missing: Error on refresh\n", r.out)
        self.assertIn("ERROR: Failed to refresh dnf configuration: failed to enable some products: "
                      "failed to refresh product prod-missing: ", r.out)
        self.assertIn(f"userName: {ALICE}\n", self.read_config())

    def test_hostid_is_deprecated_and_ignored(self):
        r = self.login("--server", self.server_url, "--hostid", "h-1")
        self.assertSucceeded(r)
        self.assertIn("Flag --hostid has been deprecated, host id is not used anymore\n", r.err)
        help_text = self.quarn("login", "--help").out
        self.assertNotIn("hostid", help_text)
        self.assertIn("  -t, --token string    User token to use to login\n", help_text)

    def test_not_root(self):
        r = self.quarn("login", "-u", ALICE, "-t", ALICE_TOKEN, "--server", self.server_url, user="nobody")
        self.assertFailedWith(r, "must be run as root")
        self.assertEqual(self.requests(), [])

    def test_token_never_printed(self):
        self.configure(user="", token="")
        r = self.login("-d", token="wrong-token")
        self.assertNotIn("wrong-token", r.out + r.err)
        r = self.login("-d")
        self.assertSucceeded(r)
        self.assertNotIn(ALICE_TOKEN, r.out + r.err)


class TelemetryHeaderTest(QuarnTestCase):
    """X-IMDS-Data rides on /register and refresh requests only."""

    def start_imds(self, mode):
        proc = subprocess.Popen([sys.executable, FAKE_IMDS, "--host", "169.254.169.254", "--port", "80",
                                 "--mode", mode], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (proc.kill(), proc.wait(), proc.stdout.close()))
        line = proc.stdout.readline().decode()
        self.assertTrue(line.startswith("LISTENING"), line)

    def test_no_cloud_sends_provider_none(self):
        self.write_config(f"userName: \"\"\nuserToken: \"\"\norganization: \"\"\norgToken: \"\"\n"
                          f"server: {self.server_url}\nenabled:\n" + enabled_entry(PROD_B))
        self.assertSucceeded(self.login_and_check())
        doc = json.loads(self.requests("GET", "/register")[0]["headers"]["X-IMDS-Data"])
        self.assertEqual(list(doc), ["provider", "collection_time"])
        self.assertEqual(doc["provider"], "none")

    def login_and_check(self):
        r = self.quarn("login", "-u", ALICE, "-t", ALICE_TOKEN)
        for req in self.requests():
            if req["path"] == "/register" or req["path"].startswith("/api/v1/dnf-config/"):
                self.assertIn("X-IMDS-Data", req["headers"], req)
        return r

    def test_aws_document_on_register_and_refresh_but_not_elsewhere(self):
        self.start_imds("aws")
        self.configure()
        self.write_config(self.read_config().replace("enabled: {}\n", "enabled:\n" + enabled_entry(PROD_A)))
        r = self.quarn("refresh")
        self.assertSucceeded(r)
        refresh_reqs = self.requests("GET", "/api/v1/dnf-config/")
        self.assertEqual(len(refresh_reqs), 1)
        doc = json.loads(refresh_reqs[0]["headers"]["X-IMDS-Data"])
        self.assertEqual(doc["provider"], "aws")
        self.assertEqual(doc["instance_tracking"], {"aws_instance_id": "i-0123456789abcdef0"})

        self.server.reset()
        self.assertSucceeded(self.quarn("list"))
        self.assertSucceeded(self.quarn("enable", PROD_A, "--no-post-scripts"))
        for req in self.requests():
            self.assertNotIn("X-IMDS-Data", req["headers"], req)


class RefreshTest(QuarnTestCase):

    def configure_products(self, *products):
        self.configure()
        entries = "".join(enabled_entry(p) for p in products)
        self.write_config(self.read_config().replace("enabled: {}\n", "enabled:\n" + entries))

    def test_no_products_makes_no_request(self):
        self.configure()
        r = self.quarn("refresh")
        self.assertSucceeded(r)
        self.assertEqual(r.out, "No products are currently enabled\n")
        self.assertEqual(self.requests(), [])

    def test_one_failing_product_among_three(self):
        self.configure_products(PROD_A, PROD_B, PROD_C)
        self.set_faults([{"path": "/api/v1/dnf-config/prod-b", "actions": [404]}])
        before = self.read_config()
        r = self.quarn("refresh")
        self.assertEqual(r.rc, 255, r)
        self.assertIn("Refreshing 3 product(s)...\n\n", r.out)
        self.assertIn("Refreshing product: prod-b\nprod-b: Error on refresh\n", r.out)
        self.assertNotIn("All products have been refreshed", r.out)
        errors = [l for l in r.err.splitlines() if l]
        self.assertEqual(len(errors), 1, r)
        self.assertTrue(errors[0].startswith("ERROR: failed to enable some products: "
                                             "failed to refresh product prod-b: could not obtain dnf repos: "),
                        r)
        self.assertTrue(os.path.exists(repo_file(PROD_A)))
        self.assertTrue(os.path.exists(repo_file(PROD_C)))
        self.assertFalse(os.path.exists(repo_file(PROD_B)))
        self.assertEqual(self.read_config(), before)
        # Refresh never offers or runs scripts: no product record is fetched.
        self.assertEqual(self.requests("GET", "/api/v1/products"), [])

    def test_stored_options_are_used(self):
        self.configure()
        self.write_config(self.read_config().replace(
            "enabled: {}\n",
            "enabled:\n  prod-a:\n    provider: aws-marketplace\n    osInfo:\n      osID: rocky\n"
            "      osVersion: \"8.1\"\n      arch: aarch64\n    repoIDs:\n      - extras\n"
            "    serverOpts:\n      - b=$(echo two)\n      - a = one\n"))
        r = self.quarn("refresh")
        self.assertSucceeded(r)
        reqs = self.requests("GET", "/api/v1/repolist/")
        self.assertEqual([q["path"] for q in reqs], ["/api/v1/repolist/aws-marketplace/prod-a/extras"])
        self.assertEqual(reqs[0]["query"], "osid=rocky&osversion=8.1&arch=aarch64&a=one&b=two")
        with open(repo_file(PROD_A)) as f:
            self.assertIn("# quarn enable --osid=rocky --osversion=8.1 --arch=aarch64 "
                          "--provider=aws-marketplace prod-a --repo=extras\n", f.read())


class DisableTest(QuarnTestCase):

    def test_disable_two_where_second_cannot_be_removed(self):
        self.configure()
        self.write_config(self.read_config().replace(
            "enabled: {}\n", "enabled:\n" + enabled_entry(PROD_A) + enabled_entry(PROD_B)))
        with open(repo_file(PROD_A), "w") as f:
            f.write("[a]\n")
        os.makedirs(os.path.join(repo_file(PROD_B), "inside"))
        before = self.read_config()
        r = self.quarn("disable", PROD_A, PROD_B)
        self.assertEqual(r.rc, 255, r)
        self.assertIn("ERROR: could not remove repo file: ", r.err)
        self.assertEqual(r.out, f"Removed DNF configuration: {repo_file(PROD_A)}\n")
        self.assertFalse(os.path.exists(repo_file(PROD_A)))
        self.assertEqual(self.read_config(), before)

    def test_disable_warns_for_unknown_and_keeps_config(self):
        self.configure()
        before = self.read_config()
        r = self.quarn("disable", "never-enabled")
        self.assertSucceeded(r)
        self.assertEqual(r.out, 'WARN: product "never-enabled" is not enabled\n')
        self.assertEqual(self.read_config(), before)
        self.assertEqual(self.requests(), [])

    def test_disable_needs_an_argument(self):
        self.assertFailedWith(self.quarn("disable"), "requires at least 1 arg(s), only received 0")

    def test_old_repo_file_is_never_touched(self):
        with open(os.path.join(REPOS_DIR, "quarn.repo"), "w") as f:
            f.write("[old]\n")
        self.quarn("disable", "x")
        self.assertTrue(os.path.exists(os.path.join(REPOS_DIR, "quarn.repo")))


if __name__ == "__main__":
    unittest.main()
