"""The Ansible role ansible/roles/quarn, run by the real ansible-playbook
(connection local) on this namespace's host against the local service."""

import fcntl
import os
import re
import shutil
import stat
import threading
import unittest

import harness
from ansible_play import (CHECK_TASK, DECOMMISSION_TASK, INFO_TASK, LOGIN_TASK, OLD_TOKEN, PRODUCTS_TASK,
                          PURGE_TASK, PROXY_PASSWORD, PROXY_USER, SYSCONFIG, SYSCONFIG_TASK, WRONG_TOKEN, RolePlayTest)
from harness import ALICE, ALICE_TOKEN, BOB, BOB_TOKEN, CONFIG_PATH, OPT_DIR, PROD_A, PROD_C, repo_file
from test_client import Tinyproxy


class AnsibleRoleTest(RolePlayTest):

    def test_first_run_changes_the_host_and_the_second_nothing(self):
        binary, log = self.wrapped_binary()
        products = [PROD_A, {"id": PROD_C, "repos": ["main"]}]
        _, _, stats, results = self.playbook(self.role_vars(quarn_products=products, quarn_binary=binary))
        # The login, the products and the local facts script.
        self.assertEqual((stats["changed"], stats["failures"]), (3, 0), stats)
        self.assertEqual([r["changed"] for r in results[PRODUCTS_TASK]["results"]], [True, True])
        config = self.read_config()
        self.assertIn(f"userName: {ALICE}\n", config)
        self.assertIn(f"  {PROD_A}:\n", config)
        self.assertIn(f"  {PROD_C}:\n", config)
        self.assertIn("    repoIDs:\n      - main\n", config)
        for product in (PROD_A, PROD_C):
            self.assertTrue(os.path.exists(repo_file(product)))
        # The default never runs post-enable scripts (prod-c has one).
        self.assertFalse(os.path.exists(OPT_DIR))
        with open(log) as f:
            calls = f.read()
        self.assertIn("argv: login; token in env: yes\n", calls)
        self.assertNotIn(ALICE_TOKEN, calls)

        self.assertEqual([r["product"] for r in results[PRODUCTS_TASK]["results"]],
                         [{"id": PROD_A, "state": "enabled", "repos": [], "provider": "default",
                           "repo_file": repo_file(PROD_A)},
                          {"id": PROD_C, "state": "enabled", "repos": ["main"], "provider": "default",
                           "repo_file": repo_file(PROD_C)}])

        sent = len(self.requests())
        _, _, stats, results = self.playbook(self.role_vars(quarn_products=products), info=True)
        self.assertEqual((stats["changed"], stats["failures"]), (0, 0), stats)
        self.assertEqual([r["changed"] for r in results[PRODUCTS_TASK]["results"]], [False, False])
        self.assertEqual(len(self.requests()), sent, "an unchanged host needs no request")
        # The facts: what the host holds, never the token (checked by playbook()).
        info = results[INFO_TASK]
        self.assertFalse(info["changed"])
        self.assertIn("known", info["quarn"].pop("health"))  # the health has tests of its own
        self.assertEqual(info["quarn"], {
            "server": self.server_url, "user": ALICE, "logged_in": True, "version": harness.VERSION, "orphans": [],
            "products": [{"id": PROD_A, "repos": [], "provider": "default", "repo_file": repo_file(PROD_A),
                          "repo_file_exists": True},
                         {"id": PROD_C, "repos": ["main"], "provider": "default", "repo_file": repo_file(PROD_C),
                          "repo_file_exists": True}]})

    def test_check_mode_changes_nothing(self):
        # A host not logged in yet cannot ask the service: a change is predicted.
        _, _, stats, results = self.playbook(self.role_vars(quarn_products=[PROD_A]), "--check", info=True)
        self.assertEqual((stats["changed"], stats["failures"]), (3, 0), stats)
        self.assertIsNone(self.read_config())
        self.assertFalse(os.path.exists(repo_file(PROD_A)))
        self.assertEqual(self.requests(), [])
        self.assertEqual(results[INFO_TASK]["quarn"]["products"], [])

    def test_check_mode_asks_the_service_and_diff_masks_passwords(self):
        self.configure()
        before = self.read_config()
        _, out, stats, results = self.playbook(self.role_vars(quarn_products=[PROD_A, "prod-nope"]),
                                               "--check", "--diff")
        self.assertEqual(stats["failures"], 1, stats)
        known, unknown = results[PRODUCTS_TASK]["results"]
        self.assertIn("product prod-nope not found", unknown["msg"])
        self.assertTrue(known["changed"])
        # The dry run's text as the file would get it, its password masked.
        file_diff, options_diff = known["diff"]
        self.assertEqual(file_diff["before"], "")
        self.assertIn(f"[{PROD_A}-base]", file_diff["after"])
        self.assertIn("password=********", file_diff["after"])
        self.assertEqual(options_diff["after"], "provider: default\n")
        self.assertIn("+password=********", out)
        self.assertEqual(self.read_config(), before)
        self.assertFalse(os.path.exists(repo_file(PROD_A)))
        self.assertTrue(self.requests("GET", f"/api/v1/dnf-config/{PROD_A}"))

        # The real run shows the file it wrote and the options it recorded.
        _, out, stats, results = self.playbook(self.role_vars(quarn_products=[{"id": PROD_A, "repos": ["base"]}]),
                                               "--diff")
        self.assertEqual((stats["changed"], stats["failures"]), (2, 0), stats)  # the product and the facts
        file_diff, options_diff = results[PRODUCTS_TASK]["results"][0]["diff"]
        self.assertIn("password=********", file_diff["after"])
        self.assertNotIn(f"[{PROD_A}-extras]", file_diff["after"])
        self.assertIn("repoIDs:\n- base\n", options_diff["after"])
        self.assertIn("osVersion: '9.4'", options_diff["after"])

    def test_wrong_token_fails_with_the_clients_message(self):
        _, _, stats, results = self.playbook(self.role_vars(quarn_token=WRONG_TOKEN, quarn_products=[PROD_A]))
        self.assertEqual(stats["failures"], 1, stats)
        login = results[LOGIN_TASK]
        direct = self.quarn("login", "--server", self.server_url,
                            env={"QUARN_USER": ALICE, "QUARN_TOKEN": WRONG_TOKEN})
        self.assertEqual(direct.rc, 255, direct)
        # The same message as the client's own, but for the ID of the request.
        same = lambda text: re.sub(r"request ID: \w+", "request ID: *", text)
        self.assertEqual(same(login["msg"]), same(direct.err.split("ERROR: ", 1)[1].strip()))
        self.assertIn("401: Unauthorized: invalid user name or token", login["msg"])
        self.assertIsNone(self.read_config())

    def test_token_appears_nowhere_in_the_output(self):
        for token in (ALICE_TOKEN, WRONG_TOKEN):
            with self.subTest(token=token):
                self.clean_host()
                # The most verbose output shows every module's arguments and results.
                rc, out, _, _ = self.playbook(self.role_vars(quarn_token=token, quarn_products=[PROD_A]), "-vvv")
                self.assertEqual(rc == 0, token == ALICE_TOKEN, out)
                self.assertIn("quarn_login", out)

    def test_products_disabled_and_post_scripts_run_on_request(self):
        self.configure()
        enable = [{"id": PROD_C, "post_scripts": "always"}]
        _, _, stats, results = self.playbook(self.role_vars(quarn_products=enable))
        self.assertEqual(stats["changed"], 2, stats)  # the product and the facts; login skipped: already logged in
        product = results[PRODUCTS_TASK]["results"][0]
        self.assertIn("prod-c post-enable script ran", product["stdout"])

        disable = [{"id": PROD_C, "state": "disabled"}]
        for changed in (1, 0):
            _, _, stats, _ = self.playbook(self.role_vars(quarn_products=disable))
            self.assertEqual((stats["changed"], stats["failures"]), (changed, 0), stats)
            self.assertFalse(os.path.exists(repo_file(PROD_C)))
            self.assertNotIn(f"  {PROD_C}:", self.read_config())

    def test_new_credentials_are_logged_in_with_once_and_force_every_time(self):
        spelled = self.server_url.replace("http://", "HTTP://") + "/"
        cases = [  # stored user and token, force, changed, requests sent to /register, the server's spelling
            ("another user", (BOB, BOB_TOKEN), False, 2, 1, None),  # with the local facts script
            ("converged", None, False, 0, 0, None),
            ("another spelling of the server", None, False, 0, 0, spelled),
            ("rotated token", (ALICE, OLD_TOKEN), False, 1, 1, None),
            ("rotated, converged", None, False, 0, 0, None),
            ("force", None, True, 0, 1, None),
        ]
        for name, stored, force, changed, registers, server in cases:
            with self.subTest(name):
                if stored:
                    self.configure(user=stored[0], token=stored[1])
                self.server.reset()
                _, _, stats, _ = self.playbook(self.role_vars(quarn_force=force,
                                                              quarn_server=server or self.server_url))
                self.assertEqual((stats["changed"], stats["failures"]), (changed, 0), stats)
                self.assertEqual(len(self.requests("GET", "/register")), registers)
                config = self.read_config()
                self.assertRegex(config, f'(?m)^userName: "?{ALICE}"?$')
                self.assertRegex(config, f'(?m)^userToken: "?{ALICE_TOKEN}"?$')
                self.assertRegex(config, f'(?m)^server: "?{re.escape(self.server_url)}"?$')

    def test_proxy_kept_for_the_timer_and_used_by_the_role(self):
        proxy = Tinyproxy(f"BasicAuth {PROXY_USER} {PROXY_PASSWORD}\n")
        self.addCleanup(proxy.stop)
        host_port = proxy.url.split("://", 1)[1]
        os.makedirs("/etc/pki", exist_ok=True)
        with open("/etc/pki/company.pem", "w") as f:
            f.write("a company CA\n")
        proxied = self.role_vars(quarn_proxy=f"http://{PROXY_USER}:{PROXY_PASSWORD}@{host_port}",
                                 quarn_no_proxy="localhost", quarn_ca_file="/etc/pki/company.pem",
                                 quarn_products=[PROD_A])
        # The most verbose output shows every module's arguments and results.
        rc, out, stats, results = self.playbook(proxied, "-vvv")
        # The settings are written after the login, which used them: the host
        # stored no server to try them with before. Then the product and the facts.
        self.assertEqual((rc, stats["changed"], stats["failures"]), (0, 4, 0), out)
        self.assertTrue(results[SYSCONFIG_TASK]["deferred"])
        # The client's requests went through the proxy, which asked for its password.
        self.assertRegex(proxy.log_text(), r"(?i)(GET|CONNECT).*127\.0\.0\.1:%d" % self.server.port)
        with open(SYSCONFIG) as f:
            text = f.read()
        for line in (f'HTTPS_PROXY="http://{PROXY_USER}:{PROXY_PASSWORD}@{host_port}"',
                     f'HTTP_PROXY="http://{PROXY_USER}:{PROXY_PASSWORD}@{host_port}"',
                     'NO_PROXY="localhost"', 'SSL_CERT_FILE="/etc/pki/company.pem"'):
            self.assertIn(line + "\n", text)
        self.assertEqual(stat.S_IMODE(os.stat(SYSCONFIG).st_mode), 0o600)

        # Unchanged settings change nothing; a setting taken away leaves the file.
        _, _, stats, _ = self.playbook(proxied)
        self.assertEqual(stats["changed"], 0, stats)
        _, _, stats, _ = self.playbook({**proxied, "quarn_ca_file": ""})
        self.assertEqual(stats["changed"], 1, stats)
        with open(SYSCONFIG) as f:
            self.assertNotIn("SSL_CERT_FILE", f.read())

    def test_bad_input_fails_before_the_host_is_touched(self):
        cases = [
            ("a string for the products", PROD_A),
            ("an unknown key", [{"id": PROD_A, "repo": ["base"]}]),
        ]
        for name, products in cases:
            with self.subTest(name):
                _, out, stats, results = self.playbook(self.role_vars(quarn_products=products,
                                                                      quarn_proxy="http://p:3128"))
                self.assertEqual((stats["failures"], stats["changed"]), (1, 0), stats)
                self.assertIn(CHECK_TASK, results)
                self.assertNotIn(LOGIN_TASK, results)
                self.assertIsNone(self.read_config())
                self.assertFalse(os.path.exists(SYSCONFIG))
                self.assertEqual(self.requests(), [])
        self.assertIn("unknown keys: repo", results[CHECK_TASK]["msg"])

    def orphan(self, product, text=None):
        """A repository file no record names: the client's (copied from prod-a's), or `text`."""
        path = repo_file(product)
        if text is None:
            shutil.copy(repo_file(PROD_A), path)
        else:
            with open(path, "w") as f:
                f.write(text)
        return path

    def test_purge_then_decommission(self):
        enable = [{"id": PROD_A, "repos": ["extras", "base"]}, PROD_C]
        _, _, stats, _ = self.playbook(self.role_vars(quarn_products=enable, quarn_post_scripts="always"))
        self.assertEqual((stats["changed"], stats["failures"]), (3, 0), stats)
        self.assertTrue(os.path.isdir(OPT_DIR + "/tmp"))
        orphan = self.orphan("prod-gone")
        foreign = self.orphan("client", "[quarn-client]\nbaseurl=https://packages.example.com/\n")

        # prod-c goes (recorded, no longer named) and so does the orphan; the
        # repositories of prod-a are the same set in another order.
        keep = [{"id": PROD_A, "repos": ["base", "extras"]}]
        for changed in (1, 0):
            _, _, stats, results = self.playbook(self.role_vars(quarn_products=keep, quarn_purge=True), "--diff")
            self.assertEqual((stats["changed"], stats["failures"]), (changed, 0), stats)
            if changed:  # what goes, as the diff shows it
                diff = results[PURGE_TASK]["diff"]
                self.assertEqual(diff["before"], f"product: {PROD_A}\nproduct: {PROD_C}\nfile: {orphan}\n")
                self.assertEqual(diff["after"], f"product: {PROD_A}\n")
        config = self.read_config()
        self.assertNotIn(f"  {PROD_C}:", config)
        self.assertIn(f"  {PROD_A}:", config)
        for path, kept in ((repo_file(PROD_A), True), (repo_file(PROD_C), False), (orphan, False), (foreign, True)):
            self.assertEqual(os.path.exists(path), kept, path)

        # Decommission, waiting for the client's lock as the client would.
        orphan = self.orphan("prod-gone")
        os.makedirs(os.path.dirname(SYSCONFIG), exist_ok=True)
        for path in (SYSCONFIG, SYSCONFIG + ".rpmsave"):
            with open(path, "w") as f:
                f.write("HTTPS_PROXY=http://proxy:3128\n")
        lock = os.open(CONFIG_PATH + ".lock", os.O_RDWR | os.O_CREAT, 0o600)
        fcntl.flock(lock, fcntl.LOCK_EX)
        seen = {}

        def release():
            seen["config while locked"] = os.path.exists(CONFIG_PATH)
            fcntl.flock(lock, fcntl.LOCK_UN)
            os.close(lock)
        timer = threading.Timer(8, release)
        timer.start()
        self.addCleanup(timer.cancel)
        self.server.reset()
        # The client's state, the timer's settings, then the scripts and the facts.
        for changed in (3, 0):
            _, _, stats, results = self.playbook({"quarn_state": "absent", "quarn_binary": self.quarn_bin})
            self.assertEqual((stats["changed"], stats["failures"]), (changed, 0), stats)
            self.assertEqual(results[DECOMMISSION_TASK]["changed"], bool(changed))
        self.assertEqual(seen, {"config while locked": True})
        self.assertEqual(sorted(os.listdir("/etc/yum.repos.d")), ["quarn-client.repo"])
        for path in ("/root/.quarn", SYSCONFIG, SYSCONFIG + ".rpmsave", OPT_DIR + "/tmp"):
            self.assertFalse(os.path.exists(path), path)
        self.assertEqual(self.requests(), [], "decommissioning asks nothing of the service")

if __name__ == "__main__":
    unittest.main()
