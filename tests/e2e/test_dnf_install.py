"""The real DNF reads the repository file that `quarn enable` wrote, fetches the
metadata with the credentials in it and installs the test package into a
scratch root."""

import os
import re
import subprocess
import tempfile
import unittest

from harness import PROD_A, QuarnTestCase, REPOS_DIR, repo_file

PACKAGE = "quarn-hello"
INSTALLED_FILE = "usr/share/quarn-hello/hello.txt"


class DnfInstallTest(QuarnTestCase):
    needs_rpm_repo = True

    def setUp(self):
        super().setUp()
        self.configure()
        # Every path DNF uses lives in this folder; only the repository
        # directory is the namespace's /etc/yum.repos.d, where quarn writes.
        self.scratch = tempfile.mkdtemp(prefix="dnf-", dir=self.workdir)
        for sub in ("root", "cache", "log", "persist", "vars"):
            os.makedirs(os.path.join(self.scratch, sub))
        self.conf = os.path.join(self.scratch, "dnf.conf")
        with open(self.conf, "w") as f:
            f.write("[main]\ngpgcheck=0\ninstall_weak_deps=False\n")

    def dnf(self, *args):
        s = self.scratch
        cmd = ["dnf", "-y", "--noplugins", "-c", self.conf, f"--installroot={s}/root", "--releasever=9",
               "--nogpgcheck", f"--setopt=reposdir={REPOS_DIR}", f"--setopt=cachedir={s}/cache",
               f"--setopt=logdir={s}/log", f"--setopt=persistdir={s}/persist", f"--setopt=varsdir={s}/vars",
               *args]
        proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=300, env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": s,
                                                "LANG": "C.UTF-8"})
        return proc.returncode, proc.stdout.decode(errors="replace")

    def installed(self):
        return os.path.exists(os.path.join(self.scratch, "root", INSTALLED_FILE))

    def test_enable_then_install(self):
        r = self.quarn("enable", PROD_A)
        self.assertSucceeded(r)
        rc, out = self.dnf("install", PACKAGE)
        self.assertEqual(rc, 0, out)
        self.assertTrue(self.installed(), out)
        with open(os.path.join(self.scratch, "root", INSTALLED_FILE)) as f:
            self.assertEqual(f.read(), "hello from quarn-hello\n")
        # DNF fetched the metadata through the written file, with its credentials.
        fetched = self.requests("GET", "/repos/prod-a/base/repodata/")
        self.assertTrue(fetched)
        self.assertTrue(all(req["auth"] == ("alice", "alice-token-0123456789") for req in fetched), fetched)

    def test_wrong_token_fails(self):
        self.assertSucceeded(self.quarn("enable", PROD_A))
        path = repo_file(PROD_A)
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(re.sub(r"(?m)^password=.*$", "password=wrong-token", text))
        rc, out = self.dnf("install", PACKAGE)
        self.assertNotEqual(rc, 0, out)
        self.assertFalse(self.installed())
        self.assertTrue(any(req["status"] == 401 for req in self.requests("GET", "/repos/")))

    def test_after_disable_the_package_is_gone(self):
        self.assertSucceeded(self.quarn("enable", PROD_A))
        self.assertSucceeded(self.quarn("disable", PROD_A))
        self.assertFalse(os.path.exists(repo_file(PROD_A)))
        rc, out = self.dnf("install", PACKAGE)
        self.assertNotEqual(rc, 0, out)
        self.assertFalse(self.installed())
        self.assertEqual(self.requests("GET", "/repos/"), [])


if __name__ == "__main__":
    unittest.main()
