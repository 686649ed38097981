"""client.yaml and /etc/os-release that are not regular files: refused at once,
never waited on, never read without end."""

import os
import unittest

from harness import CONFIG_DIR, CONFIG_PATH, OS_RELEASE, PROD_A, QuarnTestCase, repo_file

FIFO = "a FIFO"
DEVICE = "a character device"


def make_fifo(path):
    os.mkfifo(path, 0o600)


def link_to_zero(path):
    os.symlink("/dev/zero", path)


class StateFilesTest(QuarnTestCase):

    def replace(self, path, make):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.remove(path)
        make(path)
        # The harness writes a fresh os-release into place, which would wait on a FIFO.
        self.addCleanup(self.remove, path)

    @staticmethod
    def remove(path):
        if os.path.lexists(path):
            os.unlink(path)

    def test_a_client_yaml_that_is_no_regular_file_is_refused(self):
        for kind, make in ((FIFO, make_fifo), (DEVICE, link_to_zero)):
            for args in (("list",), ("refresh",), ("enable", "-y", PROD_A)):
                with self.subTest(kind, command=args[0]):
                    self.clean_host()
                    self.replace(CONFIG_PATH, make)
                    r = self.quarn(*args, timeout=15)
                    self.assertEqual(r.rc, 255, r)
                    self.assertIn(f"open {CONFIG_PATH}: not a regular file ({kind})\n", r.err)
                    self.assertEqual(r.err.count("ERROR: "), 1, r)

    def test_a_client_yaml_past_the_limit_is_refused(self):
        os.makedirs(CONFIG_DIR, mode=0o750, exist_ok=True)
        with open(CONFIG_PATH, "w") as f:
            f.write("# " + "x" * (16 << 20) + "\n")
        r = self.quarn("list", timeout=15)
        self.assertEqual(r.rc, 255, r)
        self.assertIn(f"read {CONFIG_PATH}: larger than the limit of 16 MiB\n", r.err)

    def test_a_symlinked_client_yaml_still_works(self):
        self.configure()
        os.rename(CONFIG_PATH, CONFIG_PATH + ".real")
        os.symlink(CONFIG_PATH + ".real", CONFIG_PATH)
        self.assertSucceeded(self.quarn("list", env={"NO_COLOR": "1"}))

    def test_an_os_release_that_is_no_regular_file_is_refused(self):
        for kind, make in ((FIFO, make_fifo), (DEVICE, link_to_zero)):
            with self.subTest(kind):
                self.remove(OS_RELEASE)
                self.clean_host()
                self.configure()
                self.replace(OS_RELEASE, make)
                r = self.quarn("enable", "-y", PROD_A, timeout=15)
                self.assertEqual(r.rc, 255, r)
                self.assertIn(f"could not open {OS_RELEASE}: open {OS_RELEASE}: not a regular file ({kind})", r.err)
                self.assertFalse(os.path.exists(repo_file(PROD_A)))


if __name__ == "__main__":
    unittest.main()
