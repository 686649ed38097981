"""noauth-login: a fresh configuration that holds only a server, no traffic."""

import json
import os
import stat
import unittest

from harness import (ALICE, ALICE_TOKEN, CONFIG_DIR, CONFIG_PATH, PROD_A, QuarnTestCase,
                     repo_file)

REFUSED = "ulvar client configuration exists, use -f to override existing configuration"


def config_for(server):
    """The whole configuration file that noauth-login writes for `server`."""
    return ('userName: ""\nuserToken: ""\norganization: ""\norgToken: ""\n'
            f"server: {server}\nenabled: {{}}\n")


class NoauthLoginTest(QuarnTestCase):

    def test_fresh_host_creates_owner_only_config_without_traffic(self):
        r = self.quarn("noauth-login", "--server", self.server_url)
        self.assertSucceeded(r)
        self.assertEqual(r.out, f"Connected to {self.server_url} (no authentication)\n")
        self.assertEqual(r.err, "")
        self.assertEqual(stat.S_IMODE(os.stat(CONFIG_DIR).st_mode), 0o750)
        self.assertEqual(stat.S_IMODE(os.stat(CONFIG_PATH).st_mode), 0o600)
        self.assertEqual(self.read_config(), config_for(self.server_url))
        self.assertEqual(self.requests(), [])

    def test_server_from_default_environment_and_short_flag(self):
        cases = [
            ("default", [], {}, "https://quarn.ulvar.io"),
            ("short flag", ["-s", "http://short.example"], {}, "http://short.example"),
            ("environment", [], {"QUARN_SERVER": "http://env.example"}, "http://env.example"),
            ("flag beats environment", ["-s", "http://flag.example"],
             {"QUARN_SERVER": "http://env.example"}, "http://flag.example"),
            ("arguments are ignored", ["extra", "args", "-s", "http://args.example"], {},
             "http://args.example"),
            ("not a URL, stored as given", ["-s", "not a url"], {}, "not a url"),
        ]
        for name, args, env, server in cases:
            with self.subTest(name):
                if os.path.exists(CONFIG_PATH):
                    os.unlink(CONFIG_PATH)
                r = self.quarn("noauth-login", *args, env=env)
                self.assertSucceeded(r)
                self.assertEqual(r.out, f"Connected to {server} (no authentication)\n")
                # Plain or double-quoted, the YAML value is the text as given.
                self.assertIn(self.read_config(), (config_for(server), config_for(json.dumps(server))))
        self.assertEqual(self.requests(), [])

    def test_a_non_url_server_fails_only_when_used(self):
        self.assertSucceeded(self.quarn("noauth-login", "-s", "not a url"))
        r = self.quarn("list")
        self.assertEqual(r.rc, 255, r)
        self.assertEqual(r.err.count("ERROR: "), 1, r)

    def test_existing_configuration_is_refused_without_force(self):
        sources = {
            "noauth-login": lambda: self.quarn("noauth-login", "-s", "http://first.example"),
            "login": lambda: self.configure(),
        }
        for name, make in sources.items():
            with self.subTest(name):
                if os.path.exists(CONFIG_PATH):
                    os.unlink(CONFIG_PATH)
                make()
                before = self.read_config()
                r = self.quarn("noauth-login", "-s", self.server_url)
                self.assertFailedWith(r, REFUSED)
                self.assertEqual(r.out, "")
                self.assertEqual(self.read_config(), before)

    def test_an_unreadable_config_is_still_refused(self):
        # Only the file's status matters: a file noauth-login cannot parse is still there.
        self.write_config("{{{ not yaml", mode=0o000)
        self.assertFailedWith(self.quarn("noauth-login", "-s", self.server_url), REFUSED)

    def test_force_drops_credentials_and_products(self):
        self.write_config(f'userName: {ALICE}\nuserToken: {ALICE_TOKEN}\norganization: ""\n'
                          f'orgToken: ""\nserver: http://old.example\nenabled:\n'
                          f'  {PROD_A}:\n    provider: default\n    osInfo:\n      osID: el\n'
                          f'      osVersion: "9.4"\n      arch: x86_64\n')
        with open(repo_file(PROD_A), "w") as f:
            f.write("[prod-a-base]\n")
        for force in ("--force", "-f"):
            with self.subTest(force):
                r = self.quarn("noauth-login", force, "-s", self.server_url)
                self.assertSucceeded(r)
                self.assertEqual(self.read_config(), config_for(self.server_url))
        r = self.quarn("noauth-login", "-s", "http://env.example", env={"QUARN_FORCE": "true"})
        self.assertSucceeded(r)
        self.assertEqual(self.read_config(), config_for("http://env.example"))
        # The repository file stays, but nothing is left to regenerate.
        self.assertTrue(os.path.exists(repo_file(PROD_A)))
        r = self.quarn("refresh")
        self.assertSucceeded(r)
        self.assertIn("No products are currently enabled\n", r.out)
        self.assertEqual(self.requests(), [])

    def test_only_root_may_run_it(self):
        r = self.quarn("noauth-login", "-s", self.server_url, user="nobody")
        self.assertFailedWith(r, "must be run as root")
        self.assertFalse(os.path.exists(CONFIG_DIR))

    def test_hidden_from_help_but_has_its_own(self):
        r = self.quarn("--help")
        self.assertSucceeded(r)
        self.assertNotIn("noauth-login", r.out + r.err)
        r = self.quarn("noauth-login", "--help")
        self.assertSucceeded(r)
        self.assertTrue(r.out.startswith("Connect this host to the ULVAR Quarn Service without user "
                                         "authentication (for public repositories)\n\n"), r)
        self.assertIn("noauth-login [flags]", r.out)
        self.assertRegex(r.out, r"-f, --force +Force a re-register\n")
        self.assertRegex(r.out, r'-s, --server string +Server to connect to \(default '
                                r'"https://quarn.ulvar.io"\)\n')
        self.assertFalse(os.path.exists(CONFIG_DIR))


if __name__ == "__main__":
    unittest.main()
