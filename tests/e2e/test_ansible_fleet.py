"""The role's guard rails, the check of network settings before they are
written, diffs, the modules' lock, fleet health and the collection: the role
run by the real ansible-playbook on this namespace's host against the local
service. A file of its own so that it runs beside test_ansible_role."""

import datetime
import json
import os
import shutil
import subprocess
import unittest

import harness
from ansible_play import (DECOMMISSION_SYSCONFIG_TASK, DECOMMISSION_TASK, DROPIN, FACT_PATH, GUARD_TASK,
                          HEALTH_TASK, INFO_TASK, LOGIN_TASK, LOST_TASK, PROXY_PASSWORD, PROXY_USER, ROLE_DIR, STATUS_PATH,
                          SYSCONFIG, SYSCONFIG_TASK, UNHEALTHY_TASK, BLOCK_BEGIN, BLOCK_END, RolePlayTest)
from harness import ALICE, ALICE_TOKEN, CONFIG_PATH, PROD_A, PROD_B, PROD_C, repo_file

LOCK_PATH = CONFIG_PATH + ".lock"
# What the package ships in /etc/sysconfig/quarn, kept around the role's block.
PACKAGE_TEXT = "# Environment of the quarn-refresh service.\n#HTTPS_PROXY=http://proxy.example.com:3128\n"
DEAD_PROXY = f"http://{PROXY_USER}:{PROXY_PASSWORD}@127.0.0.1:9"


def words(text):
    """Text with its line breaks and runs of blanks made one blank: Ansible wraps warnings."""
    return " ".join(text.split())


def rfc3339(ago):
    t = datetime.datetime.now(datetime.timezone.utc) - ago
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


def status_doc(refresh, last_success, products, last_command=None):
    """A status record as the client writes it; `products` maps an ID to
    None (ok) or to (class, message) of its failure."""
    entries = {}
    for product, failure in products.items():
        entry = {"last_attempt": rfc3339(datetime.timedelta(minutes=5)), "last_success": last_success,
                 "result": "ok" if failure is None else "failed"}
        if failure is not None:
            entry["class"], entry["message"] = failure
        entries[product] = entry
    return {"version": 1, "client": harness.VERSION, "server": "https://quarn.example.com",
            "last_command": last_command or {"name": "refresh", "result": refresh},
            "refresh": {"last_attempt_start": rfc3339(datetime.timedelta(minutes=6)),
                        "last_attempt_end": rfc3339(datetime.timedelta(minutes=5)),
                        "result": refresh, "last_success": last_success},
            "products": entries, "a member of a later client": True}


class AnsibleFleetTest(RolePlayTest):

    def enable(self, *products):
        for product in products:
            self.assertSucceeded(self.quarn("enable", "--no-post-scripts", product))

    def host_files(self):
        """What a failed play must leave as it was."""
        files = {}
        for path in (CONFIG_PATH, SYSCONFIG, repo_file(PROD_A), repo_file(PROD_C)):
            if os.path.exists(path):
                with open(path, "rb") as f:
                    files[path] = f.read()
        return files

    def test_guard_rails_fail_before_the_host_is_touched(self):
        self.configure()
        self.enable(PROD_A, PROD_C)
        self.write_sysconfig(PACKAGE_TEXT)
        before = self.host_files()
        cases = [
            ("a mistyped variable", {"quarn_prodcuts": [PROD_A], "quarn_purge": True},
             "unknown variable quarn_prodcuts: did you mean quarn_products?"),
            ("a purge that keeps nothing", {"quarn_products": [], "quarn_purge": True},
             "quarn_purge with no product to keep would disable every product on the host; "
             "set quarn_purge_allow_empty: true if that is meant"),
            ("a purge that keeps only disabled products", {"quarn_products": [{"id": PROD_A, "state": "disabled"}],
                                                           "quarn_purge": True},
             "quarn_purge with no product to keep would disable every product on the host; "
             "set quarn_purge_allow_empty: true if that is meant"),
            ("a product named twice", {"quarn_products": [PROD_A, {"id": PROD_A, "repos": ["base"]}]},
             "quarn_products names prod-a more than once"),
        ]
        for name, extra, message in cases:
            with self.subTest(name):
                self.server.reset()
                _, _, stats, results = self.playbook(self.role_vars(quarn_proxy=DEAD_PROXY, **extra))
                self.assertEqual((stats["failures"], stats["changed"]), (1, 0), stats)
                self.assertIn(message, results[GUARD_TASK]["msg"])
                self.assertNotIn(SYSCONFIG_TASK, results)
                self.assertEqual(self.host_files(), before)
                self.assertEqual(self.requests(), [])

        # Said on purpose, an empty purge goes through.
        _, _, stats, _ = self.playbook(self.role_vars(quarn_products=[], quarn_purge=True,
                                                      quarn_purge_allow_empty=True))
        self.assertEqual(stats["failures"], 0, stats)
        self.assertFalse(os.path.exists(repo_file(PROD_A)))
        self.assertFalse(os.path.exists(repo_file(PROD_C)))

    def test_network_settings_are_tried_before_they_are_written(self):
        self.configure()
        os.makedirs("/etc/pki", exist_ok=True)
        kept = PACKAGE_TEXT + BLOCK_BEGIN + 'NO_PROXY="old.example.com"\n' + BLOCK_END
        cases = [
            ("a dead proxy", {"quarn_proxy": DEAD_PROXY},
             "the service cannot be reached with the new network settings, /etc/sysconfig/quarn is left as it "
             "was: "),
            ("a mistyped scheme", {"quarn_proxy": f"htp://{PROXY_USER}:{PROXY_PASSWORD}@127.0.0.1:3128"},
             f'the proxy URL htp://{PROXY_USER}:********@127.0.0.1:3128 has the scheme "htp", '
             "not one of http, https, socks4, socks4a, socks5, socks5h"),
            ("a missing CA file", {"quarn_ca_file": "/etc/pki/missing.pem"},
             "the CA file /etc/pki/missing.pem does not exist"),
        ]
        for name, extra, message in cases:
            with self.subTest(name):
                self.write_sysconfig(kept)
                self.server.reset()
                _, _, stats, results = self.playbook(self.role_vars(**extra))
                self.assertEqual((stats["failures"], stats["changed"]), (1, 0), stats)
                self.assertTrue(results[SYSCONFIG_TASK]["msg"].startswith(message), results[SYSCONFIG_TASK]["msg"])
                self.assertNotIn(LOGIN_TASK, results)
                self.assertEqual(self.read_sysconfig(), kept)
                self.assertEqual(self.requests(), [])

        # A host set up before its service can be reached: written unchecked,
        # and the diff shows the change with the password masked.
        _, out, stats, results = self.playbook(self.role_vars(quarn_proxy=DEAD_PROXY, quarn_skip_probe=True),
                                               "--diff")
        self.assertEqual(stats["failures"], 0, stats)
        diff = results[SYSCONFIG_TASK]["diff"]
        masked = f'"http://{PROXY_USER}:********@127.0.0.1:9"'
        self.assertEqual(diff["before"], kept)
        self.assertEqual(diff["after"], PACKAGE_TEXT + BLOCK_BEGIN + f"HTTPS_PROXY={masked}\nHTTP_PROXY={masked}\n"
                         + BLOCK_END)
        self.assertIn(f"+HTTPS_PROXY={masked}", out)
        self.assertIn('-NO_PROXY="old.example.com"', out)
        self.assertIn(f'HTTPS_PROXY="{DEAD_PROXY}"\n', self.read_sysconfig())

    def test_textfile_dir_is_kept_for_the_refresh_unit(self):
        self.configure()
        # The role reloads a running systemd after changing the drop-in: never
        # this machine's, whose /run the namespace shares.
        if os.path.isdir("/run/systemd/system"):
            subprocess.run(["mount", "-t", "tmpfs", "nosystemd", "/run/systemd"], check=True)
            self.addCleanup(subprocess.run, ["umount", "/run/systemd"])
        textfiles = "/var/lib/prometheus/node-exporter"
        _, _, stats, _ = self.playbook(self.role_vars(quarn_textfile_dir=textfiles))
        self.assertEqual(stats["failures"], 0, stats)
        self.assertIn(BLOCK_BEGIN + f'QUARN_TEXTFILE_DIR="{textfiles}"\n' + BLOCK_END, self.read_sysconfig())
        with open(DROPIN) as f:
            self.assertEqual(f.read(), f"[Service]\nReadWritePaths=-{textfiles}\n")
        self.assertEqual(self.requests(), [], "only network settings are tried against the service")

        _, _, stats, _ = self.playbook(self.role_vars())
        self.assertEqual(stats["failures"], 0, stats)
        self.assertNotIn("QUARN_TEXTFILE_DIR", self.read_sysconfig())
        self.assertFalse(os.path.exists(DROPIN))

    def test_decommission_keeps_the_packages_file_while_it_is_installed(self):
        self.install_package_record()
        self.configure()
        self.enable(PROD_A)
        self.write_sysconfig(PACKAGE_TEXT + BLOCK_BEGIN + f'HTTPS_PROXY="{DEAD_PROXY}"\n' + BLOCK_END)
        _, out, stats, results = self.playbook({"quarn_state": "absent", "quarn_binary": self.quarn_bin}, "--diff")
        self.assertEqual(stats["failures"], 0, stats)
        self.assertEqual(self.read_sysconfig(), PACKAGE_TEXT)
        self.assertEqual(results[DECOMMISSION_SYSCONFIG_TASK]["diff"]["after"], PACKAGE_TEXT)
        self.assertIn(f'-HTTPS_PROXY="http://{PROXY_USER}:********@127.0.0.1:9"', out)
        self.assertEqual(results[DECOMMISSION_TASK]["diff"]["before"],
                         f"product: {PROD_A}\nfile: {repo_file(PROD_A)}\nfile: {CONFIG_PATH}\n")
        self.assertFalse(os.path.exists(CONFIG_PATH))

    def install_package_record(self):
        """Records a package named quarn in the namespace's RPM database (under /root)."""
        top = os.path.join(self.workdir, "rpmbuild")
        rpm_spec = os.path.join(self.workdir, "quarn.spec")
        with open(rpm_spec, "w") as f:
            f.write("Name: quarn\nVersion: 2.1.6\nRelease: 1\nSummary: stand-in\nLicense: none\n"
                    "BuildArch: noarch\n%description\nstand-in\n%files\n")
        subprocess.run(["rpmbuild", "-bb", "--quiet", "--define", f"_topdir {top}", rpm_spec], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        rpm = os.path.join(top, "RPMS", "noarch", "quarn-2.1.6-1.noarch.rpm")
        # Debian's rpm says on standard error that it is not Debian's package manager.
        subprocess.run(["rpm", "-i", "--justdb", "--nodeps", rpm], check=True, stderr=subprocess.DEVNULL)
        self.addCleanup(subprocess.run, ["rpm", "-e", "--justdb", "--nodeps", "quarn"], stderr=subprocess.DEVNULL)

    def test_modules_refuse_a_lock_file_the_client_would_refuse(self):
        other = "/root/other-file"
        cases = [  # what is put at the lock path, and what the module says of it
            ("a FIFO", lambda: os.mkfifo(LOCK_PATH, 0o600), "it is not a regular file"),
            ("a hard link", lambda: os.link(other, LOCK_PATH), "it has 2 links"),
            ("a symbolic link", lambda: os.symlink("/root/lock-target", LOCK_PATH), "it is a symbolic link"),
        ]
        for name, make, problem in cases:
            with self.subTest(name):
                self.configure()
                for path in (LOCK_PATH, other):
                    if os.path.lexists(path):
                        os.unlink(path)
                with open(other, "w") as f:
                    f.write("someone else's\n")
                os.chmod(other, 0o600)
                make()
                rc, result = self.module("quarn_login", f"state=absent binary={self.quarn_bin}")
                self.assertNotEqual(rc, 0)
                self.assertEqual(result["msg"], f"refusing the lock file {LOCK_PATH}: {problem}")
                self.assertTrue(os.path.exists(CONFIG_PATH))
                with open(other) as f:
                    self.assertEqual(f.read(), "someone else's\n")
                self.assertFalse(os.path.lexists("/root/lock-target"))

    def test_health_is_reported_and_can_fail_the_host(self):
        self.configure()
        self.enable(PROD_A)
        hour, nine_days = datetime.timedelta(hours=1), datetime.timedelta(days=9)
        cases = [  # the record, and what the host is told (None: healthy)
            ("no record", None, "health unknown: no readable status record in /var/lib/quarn/status.json"),
            ("another version", {"version": 2}, "health unknown: no readable status record in "
             "/var/lib/quarn/status.json"),
            ("a failed refresh", status_doc("failed", rfc3339(nine_days), {PROD_A: ("proxy", "proxy refused")}),
             "the last refresh failed: prod-a (proxy)"),
            ("a refresh too long ago", status_doc("ok", rfc3339(nine_days), {PROD_A: None}),
             f"the last successful refresh ({rfc3339(nine_days)}) is older than 691200 seconds"),
            ("healthy", status_doc("ok", rfc3339(hour), {PROD_A: None}), None),
        ]
        for name, doc, problem in cases:
            with self.subTest(name):
                self.write_status(doc)
                _, out, stats, results = self.playbook(self.role_vars(quarn_products=[PROD_A],
                                                                      quarn_require_healthy=True))
                health = results[HEALTH_TASK]["quarn"]["health"]
                if problem is None:
                    self.assertEqual(stats["failures"], 0, stats)
                    self.assertEqual((health["healthy"], health["problems"]), (True, []))
                    self.assertNotIn("quarn: ", words(out))
                    continue
                self.assertEqual(stats["failures"], 1, stats)
                self.assertIn(problem, health["problems"])
                self.assertIn(words("[WARNING]: quarn: " + problem), words(out))
                self.assertIn(problem, results[UNHEALTHY_TASK]["msg"])
        # What the record said of the failed refresh, as quarn_info returns it.
        self.write_status(status_doc("failed", None, {PROD_A: ("proxy", "proxy refused")}))
        _, _, _, results = self.playbook(self.role_vars(quarn_products=[PROD_A]))
        health = results[HEALTH_TASK]["quarn"]["health"]
        self.assertEqual({k: v for k, v in health.items() if k != "last_refresh_attempt"}, {
            "known": True, "healthy": False, "refresh_ok": False, "last_refresh_success": None, "age_seconds": None,
            "problems": ["the last refresh failed: prod-a (proxy)", "no refresh has succeeded yet"],
            "failing_products": [{"id": PROD_A, "class": "proxy", "message": "proxy refused"}]})

    def test_products_the_service_lost_are_disabled_through_the_client(self):
        binary, log = self.wrapped_binary()
        self.configure()
        self.enable(PROD_A, PROD_C)
        # prod-c is revoked at the service: the weekly refresh fails for it alone.
        self.set_faults([{"path": "/prod-c(/|$)", "match": "regex", "actions": [404], "repeat_last": True}])
        self.assertNotEqual(self.quarn("refresh").rc, 0)
        _, _, _, results = self.playbook(self.role_vars(quarn_products=[PROD_A], quarn_binary=binary), info=True)
        health = results[HEALTH_TASK]["quarn"]["health"]
        self.assertFalse(health["refresh_ok"])
        self.assertEqual([(p["id"], p["class"]) for p in health["failing_products"]], [(PROD_C, "not_found")])
        os.unlink(log)

        _, _, stats, results = self.playbook(self.role_vars(quarn_products=[PROD_A], quarn_disable_lost=True,
                                                            quarn_binary=binary), info=True)
        self.assertEqual(stats["failures"], 0, stats)
        self.assertEqual([(r["item"], r["changed"]) for r in results[LOST_TASK]["results"]], [(PROD_C, True)])
        self.assertTrue(os.path.exists(repo_file(PROD_A)))
        self.assertFalse(os.path.exists(repo_file(PROD_C)))
        self.assertNotIn(f"  {PROD_C}:", self.read_config())
        with open(log) as f:
            calls = [line for line in f if not line.startswith("argv: --version;")]
        self.assertEqual(calls, [f"argv: disable -- {PROD_C}; token in env: \n"])
        with open(STATUS_PATH) as f:
            self.assertEqual(sorted(json.load(f)["products"]), [PROD_A])
        self.assertEqual(results[INFO_TASK]["quarn"]["health"]["failing_products"], [])

    def build_collection(self):
        """The collection built and installed as an administrator would; returns its collections path."""
        layout, dist = os.path.join(self.workdir, "layout"), os.path.join(self.workdir, "dist")
        path = os.path.join(self.workdir, "collections")
        env = self.ansible_env()
        subprocess.run([os.path.join(harness.SOURCE_DIR, "ansible", "build-collection.py"), layout], check=True)
        for cmd in (["ansible-galaxy", "collection", "build", layout, "--output-path", dist],
                    ["ansible-galaxy", "collection", "install", os.path.join(dist, "ulvar-quarn-2.1.6.tar.gz"),
                     "-p", path]):
            rc, out = self.run_ansible(cmd, env)
            self.assertEqual(rc, 0, out)
        return path

    def test_collection_built_installed_and_used(self):
        path = self.build_collection()
        self.configure()
        rc, result = self.module("ulvar.quarn.quarn_info", f"binary={self.quarn_bin}", collections=path)
        self.assertEqual(rc, 0, result)
        self.assertEqual((result["quarn"]["user"], result["quarn"]["server"]), (ALICE, self.server_url))

        # The collection's role, then a play without it calling the modules by their full names.
        role_play = {"hosts": "localhost", "connection": "local", "gather_facts": False,
                     "roles": [{"role": "ulvar.quarn.quarn", "vars": self.role_vars(quarn_products=[PROD_A])}]}
        bare_play = {"hosts": "localhost", "connection": "local", "gather_facts": True,
                     "tasks": [{"name": "Enable a product by the module's full name",
                                "ulvar.quarn.quarn_product": {"id": PROD_B, "binary": self.quarn_bin}}]}
        rc, out, stats, results = self.playbook(None, plays=[role_play, bare_play], collections=path)
        self.assertEqual((rc, stats["failures"]), (0, 0), out)
        self.assertTrue(results["Enable a product by the module's full name"]["changed"])
        self.assertTrue(os.path.exists(repo_file(PROD_A)))
        self.assertTrue(os.path.exists(repo_file(PROD_B)))
        # The facts script the role installed, read as a fact cache would hold it.
        facts = results["Gathering Facts"]["ansible_facts"]["ansible_local"]["quarn"]
        self.assertEqual((facts["server"], facts["user"], facts["products"]), (self.server_url, ALICE, [PROD_A]))
        self.assertIn("known", facts["health"])
        self.assertNotIn(ALICE_TOKEN, json.dumps(facts))
        self.assertTrue(os.access(FACT_PATH, os.X_OK))

    @unittest.skipUnless(shutil.which("ansible-lint"), "ansible-lint is not installed (scripts/setup.sh)")
    def test_role_passes_ansible_lint(self):
        env = self.ansible_env()
        env["ANSIBLE_LIBRARY"] = os.path.join(ROLE_DIR, "library")
        env["ANSIBLE_MODULE_UTILS"] = os.path.join(ROLE_DIR, "module_utils")
        proc = subprocess.run(["ansible-lint", "--offline", "--nocolor"], env=env, cwd=ROLE_DIR,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stdout.decode())


if __name__ == "__main__":
    unittest.main()
