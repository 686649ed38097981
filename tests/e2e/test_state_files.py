"""client.yaml and /etc/os-release that are not regular files: refused at once,
never waited on, never read without end."""

import os
import unittest

from harness import CONFIG_DIR, CONFIG_PATH, OS_RELEASE, PROD_A, QuarnTestCase, repo_file

MIB = 1 << 20
STRUCTURE = "more than 20000 of the characters that make its structure"
FIFO = "a FIFO"
DEVICE = "a character device"


def make_fifo(path):
    os.mkfifo(path, 0o600)


def link_to_zero(path):
    os.symlink("/dev/zero", path)


def alias_bomb(levels):
    """Each level a list of ten aliases of the one before: ten to the power of
    `levels` values for a reader that walks every alias."""
    lines = ["a0: &a0 [x, x, x, x, x, x, x, x, x, x]"]
    for i in range(1, levels + 1):
        lines.append(f"a{i}: &a{i} [" + ", ".join([f"*a{i - 1}"] * 10) + "]")
    lines.append(f"enabled: {{p: {{repoIDs: *a{levels}}}}}")
    return "\n".join(lines) + "\n"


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
                    r = self.quarn(*args)
                    self.assertEqual(r.rc, 255, r)
                    self.assertIn(f"open {CONFIG_PATH}: not a regular file ({kind})\n", r.err)
                    self.assertEqual(r.err.count("ERROR: "), 1, r)

    def write_raw_config(self, text):
        os.makedirs(CONFIG_DIR, mode=0o750, exist_ok=True)
        with open(CONFIG_PATH, "w") as f:
            f.write(text)

    def assertRefused(self, r, message):
        self.assertEqual((r.rc, r.err.count("ERROR: ")), (255, 1), r)
        self.assertIn(message, r.err, r)
        self.assertNotIn("Traceback", r.err + r.out)

    def test_a_client_yaml_past_the_limit_is_refused(self):
        """1 MiB: hundreds of times a real configuration, a few MiB of memory at worst."""
        self.configure()
        real = self.read_config()
        for name, text in (("comment", "# " + "x" * MIB + "\n"),
                           ("padding after a real record", real + "#" * (MIB - len(real) + 1))):
            with self.subTest(name):
                self.write_raw_config(text)
                r = self.quarn("disable", PROD_A, timeout=60)
                self.assertRefused(r, f"read {CONFIG_PATH}: larger than the limit of 1 MiB\n")
                with open(CONFIG_PATH) as f:
                    self.assertEqual(f.read(), text)
        self.write_raw_config(real + "#" * (MIB - len(real) - 1) + "\n")
        self.assertSucceeded(self.quarn("disable", PROD_A, timeout=60))

    def test_a_client_yaml_that_would_cost_much_memory_is_refused_before_it_is_built(self):
        """The worst shapes within the limit: each costs at most a few MiB to
        refuse, where a node tree of it would cost hundreds (alias bombs:
        without bound). Refused by any command that reads the file, which
        stays as it was."""
        deep = 5000
        cases = (
            ("flow list", "enabled: [" + "a," * (MIB // 2 - 8) + "]\n", STRUCTURE),
            ("a list in a list", "enabled: [[" + "a," * (MIB // 2 - 8) + "]]\n", STRUCTURE),
            ("many products", "enabled:\n" + "".join(f"  p{i}: {{}}\n" for i in range(60000)), STRUCTURE),
            ("many product entries, block style", "enabled:\n" + "".join(f"  - p{i}\n" for i in range(60000)),
             "more than 20000 values"),
            ("deep nesting", "enabled: " + "[" * deep + "]" * deep + "\n", "nested deeper than 32 levels"),
            ("aliases of aliases", alias_bomb(9), "more than 20000 values"),
            ("a list repeated in every product", "l: &l [" + "x," * 2000 + "x]\nenabled:\n"
             + "".join(f"  p{i}: {{repoIDs: *l}}\n" for i in range(2000)), "more than 20000 values"),
            ("a long text repeated", 'userName: &t "' + "x" * (MIB // 2) + '"\norganization: *t\norgToken: *t\n',
             "KiB of text"),
        )
        for name, text, reason in cases:
            self.assertLessEqual(len(text), MIB, name)
            for args in (("list",), ("enable", "-y", PROD_A)):
                with self.subTest(name, command=args[0]):
                    self.write_raw_config(text)
                    r = self.quarn(*args, timeout=60)
                    self.assertRefused(r, reason)
                    self.assertRegex(r.err, r"ERROR: (.*: )?yaml: ")
                    with open(CONFIG_PATH) as f:
                        self.assertEqual(f.read(), text)
                    self.assertFalse(os.path.exists(repo_file(PROD_A)))

    def test_a_large_real_configuration_still_loads(self):
        """A thousand enabled products, far more than any host has, are within the bounds."""
        self.configure()
        entries = "".join(f"  prod-{i}:\n    provider: default\n    osInfo:\n      osID: el\n"
                          f"      osVersion: \"9.4\"\n      arch: x86_64\n    repoIDs:\n      - base\n"
                          for i in range(1000))
        self.write_raw_config(self.read_config().replace("enabled: {}\n", "enabled:\n" + entries))
        r = self.quarn("disable", "prod-7", timeout=60)
        self.assertSucceeded(r)
        self.assertNotIn("  prod-7:\n", self.read_config())
        self.assertIn("  prod-999:\n", self.read_config())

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
                r = self.quarn("enable", "-y", PROD_A)
                self.assertEqual(r.rc, 255, r)
                self.assertIn(f"could not open {OS_RELEASE}: open {OS_RELEASE}: not a regular file ({kind})", r.err)
                self.assertFalse(os.path.exists(repo_file(PROD_A)))


if __name__ == "__main__":
    unittest.main()
