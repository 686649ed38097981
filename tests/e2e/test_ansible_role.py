"""The Ansible role ansible/roles/quarn, run by the real ansible-playbook
(connection local) on this namespace's host against the local service."""

import json
import os
import re
import subprocess
import unittest

import harness
from harness import (ALICE, ALICE_TOKEN, BOB, BOB_TOKEN, CONFIG_PATH, OPT_DIR, PROD_A, PROD_C,
                     QuarnTestCase, repo_file)

ROLES_DIR = os.path.join(harness.SOURCE_DIR, "ansible", "roles")
CALLBACKS_DIR = os.path.join(harness.HERE, "ansible_callbacks")
WRONG_TOKEN = "alice-token-wrong-0000"
LOGIN_TASK = "Log the host in to the service"
PRODUCTS_TASK = "Enable or disable the products"


class AnsibleRoleTest(QuarnTestCase):

    def setUp(self):
        super().setUp()
        # An empty configuration file: nothing of this machine's Ansible set-up counts.
        self.ansible_cfg = os.path.join(self.workdir, "ansible.cfg")
        open(self.ansible_cfg, "w").close()

    def role_vars(self, **extra):
        v = {"quarn_server": self.server_url, "quarn_user": ALICE, "quarn_token": ALICE_TOKEN,
             "quarn_binary": self.quarn_bin}
        v.update(extra)
        return v

    def playbook(self, role_vars, *options):
        """Runs the role once on localhost. Returns Ansible's exit status, its
        console output (stdout and stderr), the stats of localhost and each
        task's result by task name."""
        path = os.path.join(self.workdir, "site.yml")
        play = [{"hosts": "localhost", "connection": "local", "gather_facts": False,
                 "roles": [{"role": "quarn", "vars": role_vars}]}]
        with open(path, "w") as f:
            json.dump(play, f)  # JSON is YAML
        record = os.path.join(self.workdir, "record.json")
        env = {"PATH": harness.PATH_ENV, "HOME": "/root", "LC_ALL": "C.UTF-8",
               "ANSIBLE_CONFIG": self.ansible_cfg, "ANSIBLE_ROLES_PATH": ROLES_DIR,
               "ANSIBLE_CALLBACK_PLUGINS": CALLBACKS_DIR, "ANSIBLE_CALLBACKS_ENABLED": "quarn_record",
               "QUARN_ANSIBLE_RECORD": record, "ANSIBLE_NOCOLOR": "1",
               "ANSIBLE_LOCAL_TEMP": os.path.join(self.workdir, "ansible-local"),
               "ANSIBLE_REMOTE_TEMP": os.path.join(self.workdir, "ansible-remote")}
        proc = subprocess.run(["ansible-playbook", "-i", "localhost,",
                               "-e", "ansible_python_interpreter=/usr/bin/python3", *options, path],
                              env=env, cwd=self.workdir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        out = proc.stdout.decode()
        self.assertTrue(os.path.exists(record), out)
        with open(record) as f:
            doc = json.load(f)
        os.unlink(record)
        for token in (ALICE_TOKEN, BOB_TOKEN, WRONG_TOKEN):
            self.assertNotIn(token, out)
        return proc.returncode, out, doc["stats"], doc["results"]

    def wrapped_binary(self):
        """A quarn that logs its arguments and whether QUARN_TOKEN was set (not its value)."""
        log = os.path.join(self.workdir, "calls.log")
        path = os.path.join(self.workdir, "quarn-wrapper")
        with open(path, "w") as f:
            f.write('#!/bin/sh\necho "argv: $*; token in env: ${QUARN_TOKEN:+yes}" >>"%s"\n'
                    'exec "%s" "$@"\n' % (log, self.quarn_bin))
        os.chmod(path, 0o755)
        return path, log

    def test_first_run_changes_the_host_and_the_second_nothing(self):
        binary, log = self.wrapped_binary()
        products = [PROD_A, {"id": PROD_C, "repos": ["main"]}]
        _, _, stats, results = self.playbook(self.role_vars(quarn_products=products, quarn_binary=binary))
        self.assertEqual((stats["changed"], stats["failures"]), (2, 0), stats)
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

        sent = len(self.requests())
        _, _, stats, results = self.playbook(self.role_vars(quarn_products=products))
        self.assertEqual((stats["changed"], stats["failures"]), (0, 0), stats)
        self.assertEqual([r["changed"] for r in results[PRODUCTS_TASK]["results"]], [False, False])
        self.assertEqual(len(self.requests()), sent, "an unchanged host needs no request")

    def test_check_mode_changes_nothing(self):
        _, _, stats, _ = self.playbook(self.role_vars(quarn_products=[PROD_A]), "--check")
        self.assertEqual((stats["changed"], stats["failures"]), (2, 0), stats)
        self.assertIsNone(self.read_config())
        self.assertFalse(os.path.exists(repo_file(PROD_A)))
        self.assertEqual(self.requests(), [])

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
        self.assertEqual(stats["changed"], 1, stats)  # login skipped: already logged in
        product = results[PRODUCTS_TASK]["results"][0]
        self.assertIn("prod-c post-enable script ran", product["stdout"])

        disable = [{"id": PROD_C, "state": "disabled"}]
        for changed in (1, 0):
            _, _, stats, _ = self.playbook(self.role_vars(quarn_products=disable))
            self.assertEqual((stats["changed"], stats["failures"]), (changed, 0), stats)
            self.assertFalse(os.path.exists(repo_file(PROD_C)))
            self.assertNotIn(f"  {PROD_C}:", self.read_config())

    def test_force_logs_in_again(self):
        self.configure(user=BOB, token=BOB_TOKEN)
        for force, changed, user in ((False, 0, BOB), (True, 1, ALICE), (True, 0, ALICE)):
            with self.subTest(force=force):
                _, _, stats, results = self.playbook(self.role_vars(quarn_force=force))
                self.assertEqual((stats["changed"], stats["failures"]), (changed, 0), stats)
                self.assertRegex(self.read_config(), f'(?m)^userName: "?{user}"?$')
                if not force:
                    self.assertIn(f"stays logged in as {BOB}", " ".join(results[LOGIN_TASK]["warnings"]))


if __name__ == "__main__":
    unittest.main()
