"""Runs of quarn at the same time on one host: every change of the host's state
waits for the lock beside client.yaml, and no run loses what another changed.

The other process is this test itself: it holds the lock as a quarn run would
(flock on /root/.quarn/client.yaml.lock, its PID in the file) and changes the
host while the run under test waits.
"""

import fcntl
import json
import os
import select
import subprocess
import time
import unittest
import urllib.request

from harness import (ALICE, ALICE_TOKEN, BOB, BOB_TOKEN, CONFIG_DIR, CONFIG_PATH, PATH_ENV, PROD_A, PROD_B,
                     PROD_C, QuarnTestCase, REPOS_DIR, basic_auth, repo_file)

LOCK_PATH = CONFIG_PATH + ".lock"
DEPRECATION = 'Command "dnf" is deprecated, Use the enable command instead\n'


def enabled_entry(product):
    return (f"  {product}:\n    provider: default\n    osInfo:\n      osID: el\n"
            f"      osVersion: \"9.4\"\n      arch: x86_64\n")


class HeldLock:
    """The host's lock, held by this process until released."""

    def __init__(self):
        os.makedirs(CONFIG_DIR, mode=0o750, exist_ok=True)
        self.fd = os.open(LOCK_PATH, os.O_RDWR | os.O_CREAT, 0o600)
        fcntl.flock(self.fd, fcntl.LOCK_EX)
        os.ftruncate(self.fd, 0)
        os.write(self.fd, f"{os.getpid()}\n".encode())

    def release(self):
        if self.fd is not None:
            os.ftruncate(self.fd, 0)
            os.close(self.fd)
            self.fd = None


class LockTest(QuarnTestCase):

    def setUp(self):
        super().setUp()
        self.configure()

    # --- runs in the background ---------------------------------------------------------

    def start(self, *args):
        # Unbuffered: the notice is read line by line before communicate()
        # collects the rest, so nothing may sit in a reader's buffer.
        proc = subprocess.Popen([self.quarn_bin, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, bufsize=0, env={"PATH": PATH_ENV, "HOME": "/root"},
                                cwd=self.workdir)
        self.addCleanup(self.stop, proc)
        return proc

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.kill()
        proc.communicate()

    def hold_lock(self):
        lock = HeldLock()
        self.addCleanup(lock.release)
        return lock

    def await_notice(self, proc):
        """The run's first line on standard error, which it writes before it waits."""
        ready, _, _ = select.select([proc.stderr], [], [], 60)
        self.assertTrue(ready, "no line on standard error within 60 s")
        line = proc.stderr.readline().decode()
        if line == DEPRECATION:  # dnf's, written before the command runs
            line = proc.stderr.readline().decode()
        self.assertEqual(line, f"Waiting for another quarn process (PID {os.getpid()}) to finish...\n")
        self.assertIsNone(proc.poll(), "the run goes on only once the lock is free")

    def finish(self, proc):
        out, err = proc.communicate(timeout=120)
        return proc.returncode, out.decode(), err.decode()

    # --- the host ---------------------------------------------------------------------------

    def record(self, products, user=ALICE, token=ALICE_TOKEN, extra=None):
        """Writes client.yaml with these products enabled (`extra`: entries as text)."""
        q = json.dumps
        entries = "".join(enabled_entry(p) for p in products) + (extra or "")
        self.write_config(f"userName: {q(user)}\nuserToken: {q(token)}\norganization: \"\"\n"
                          f"orgToken: \"\"\nserver: {q(self.server_url)}\n"
                          + (f"enabled:\n{entries}" if entries else "enabled: {}\n"))

    def recorded(self):
        text = self.read_config() or ""
        return {p for p in (PROD_A, PROD_B, PROD_C) if f"\n  {p}:\n" in text}

    def files(self):
        return {p for p in (PROD_A, PROD_B, PROD_C) if os.path.exists(repo_file(p))}

    def enable(self, *products):
        self.assertSucceeded(self.quarn("enable", "--no-post-scripts", *products))

    # --- the tests --------------------------------------------------------------------------

    def test_every_change_waits_for_the_lock_and_says_so_once(self):
        cases = (
            ("disable", PROD_A),
            ("enable", "--no-post-scripts", PROD_B),
            ("dnf", PROD_B),
            ("refresh",),
            ("login", "-f", "-u", ALICE, "-t", ALICE_TOKEN, "--server", self.server_url),
            ("noauth-login", "-f", "--server", "http://example.invalid"),
        )
        for args in cases:
            with self.subTest(args=args):
                self.clean_host()
                self.configure()
                self.enable(PROD_A)
                lock = self.hold_lock()
                proc = self.start(*args)
                self.await_notice(proc)
                lock.release()
                rc, out, err = self.finish(proc)
                self.assertEqual((rc, err), (0, ""), out)

    def test_list_takes_no_lock(self):
        self.enable(PROD_A)
        self.hold_lock()
        r = self.quarn("list", timeout=60)
        self.assertSucceeded(r)
        self.assertEqual(r.err, "")

    def test_change_made_while_waiting_is_kept(self):
        """The record is loaded under the lock: what the holder stored stays."""
        cases = (
            (("enable", "--no-post-scripts", PROD_A), {PROD_A, PROD_B}, ALICE),
            (("login", "-f", "-u", BOB, "-t", BOB_TOKEN, "--server", self.server_url), {PROD_B}, BOB),
        )
        for args, products, user in cases:
            with self.subTest(args=args):
                self.clean_host()
                self.configure()
                lock = self.hold_lock()
                proc = self.start(*args)
                self.await_notice(proc)
                self.record([PROD_B])  # what another run stored meanwhile
                with open(repo_file(PROD_B), "w") as f:
                    f.write("[prod-b]\n")
                lock.release()
                rc, out, err = self.finish(proc)
                self.assertEqual(rc, 0, out + err)
                self.assertEqual(self.recorded(), products)
                self.assertIn(f"userName: {user}\n", self.read_config())

    def test_refresh_keeps_off_a_product_changed_while_it_fetched(self):
        # The holder disables prod-a, or enables it anew with other options
        # (and its own file), after refresh fetched prod-a's definitions.
        changed = enabled_entry(PROD_A) + "    repoIDs:\n      - base\n"
        for disabled in (True, False):
            with self.subTest(disabled=disabled):
                self.clean_host()
                self.configure()
                self.enable(PROD_A, PROD_B)
                lock = self.hold_lock()
                proc = self.start("refresh")
                self.await_notice(proc)
                if disabled:
                    os.unlink(repo_file(PROD_A))
                    self.record([PROD_B])
                else:
                    with open(repo_file(PROD_A), "w") as f:
                        f.write("[prod-a-base]\n")
                    self.record([PROD_B], extra=changed)
                lock.release()
                rc, out, err = self.finish(proc)
                self.assertEqual(rc, 0, out + err)
                self.assertIn("All products have been refreshed successfully\n", out)
                if disabled:
                    self.assertEqual((self.recorded(), self.files()), ({PROD_B}, {PROD_B}))
                else:
                    with open(repo_file(PROD_A)) as f:
                        self.assertEqual(f.read(), "[prod-a-base]\n")
                    self.assertIn(changed, self.read_config())

    def product_record(self, product):
        req = urllib.request.Request(self.url("/api/v1/products/" + product),
                                     headers={"Authorization": basic_auth(ALICE, ALICE_TOKEN)})
        with urllib.request.urlopen(req, timeout=30) as resp:
            return json.load(resp)

    def test_post_enable_script_may_run_quarn(self):
        """The lock is not held while a script runs; the record is loaded anew after it."""
        cases = (
            (f"{self.quarn_bin} enable --no-post-scripts {PROD_A}", {PROD_A, PROD_C}, ""),
            (f"{self.quarn_bin} disable {PROD_C}", set(),
             'WARN: product "prod-c" was disabled by another run; not recorded\n'),
        )
        for command, products, warning in cases:
            with self.subTest(command=command):
                self.clean_host()
                self.configure()
                record = self.product_record(PROD_C)
                record["postEnableScript"] = f"#!/bin/sh\n{command}\n"
                self.set_faults([{"path": "/api/v1/products/prod-c", "repeat_last": True,
                                  "actions": [{"status": 200, "json": record}]}])
                r = self.quarn("enable", "-y", PROD_C, timeout=60)
                self.assertSucceeded(r)
                self.assertEqual((self.recorded(), self.files()), (products, products))
                self.assertTrue(r.out.endswith(warning), r)

    def await_blocked(self, pid, inode, timeout=60):
        """Waits until process `pid` waits for the flock on file `inode` (/proc/locks)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with open("/proc/locks") as f:
                for line in f:
                    fields = line.split()
                    if len(fields) > 6 and fields[1] == "->" and fields[3:6] == ["ADVISORY", "WRITE", str(pid)] \
                            and fields[6].split(":")[-1] == str(inode):
                        return
            time.sleep(0.02)
        self.fail(f"process {pid} did not come to wait for the lock on inode {inode}")

    def test_a_lock_file_replaced_while_a_run_waits_sends_it_to_the_new_one(self):
        """The run waits on the file it found; when that file loses its name
        meanwhile, the run takes the one now in its place (and waits for that
        one's holder, without saying so twice)."""
        first = self.hold_lock()
        proc = self.start("disable", PROD_A)
        self.await_notice(proc)
        os.unlink(LOCK_PATH)
        second = self.hold_lock()  # a new file in its place, held by someone else
        first.release()
        self.await_blocked(proc.pid, os.stat(LOCK_PATH).st_ino)
        with open(LOCK_PATH) as f:
            self.assertEqual(f.read(), f"{os.getpid()}\n")
        second.release()
        rc, out, err = self.finish(proc)
        self.assertEqual((rc, err), (0, ""), out)
        self.assertEqual(os.stat(LOCK_PATH).st_nlink, 1)

    def test_next_change_removes_stale_temporary_files(self):
        """A writer killed before its rename leaves its temporary file; only ours go."""
        os.makedirs(REPOS_DIR, exist_ok=True)
        ours = [os.path.join(CONFIG_DIR, ".client.yaml.tmp-AbC123"),
                os.path.join(REPOS_DIR, ".quarn-prod-b.repo.tmp-x1Y2z3"),
                os.path.join(REPOS_DIR, ".quarn.repo.tmp-Zz9Zz9")]
        others = [os.path.join(REPOS_DIR, ".epel.repo.tmp-AbC123"), os.path.join(CONFIG_DIR, ".notes.tmp-AbC123")]
        for path in ours + others:
            with open(path, "w") as f:
                f.write("[torn")
        self.assertSucceeded(self.quarn("list"))
        self.assertTrue(all(os.path.exists(p) for p in ours), "list changes nothing")
        self.enable(PROD_A)
        self.assertEqual([p for p in ours if os.path.exists(p)], [])
        self.assertEqual([p for p in others if os.path.exists(p)], others)


class LockFileTest(QuarnTestCase):
    """The lock path never leads a run to write into a file that is not its own lock."""

    OTHER = "/root/precious"

    def setUp(self):
        super().setUp()
        self.configure()

    def files(self):
        return {p for p in (PROD_A, PROD_B, PROD_C) if os.path.exists(repo_file(p))}

    def enable(self, *products):
        self.assertSucceeded(self.quarn("enable", "--no-post-scripts", *products))

    def make_other(self):
        with open(self.OTHER, "w") as f:
            f.write("precious\n")

    def test_a_lock_path_that_is_not_a_lock_file_of_its_own_is_refused(self):
        def foreign():
            with open(LOCK_PATH, "w") as f:
                f.write("not ours\n")
            os.chown(LOCK_PATH, 65534, 65534)

        cases = (
            ("hard link", lambda: os.link(self.OTHER, LOCK_PATH), "it has 2 links; remove it so that a new one is created"),
            ("FIFO", lambda: os.mkfifo(LOCK_PATH, 0o600), "not a regular file"),
            ("directory", lambda: os.mkdir(LOCK_PATH, 0o700), "not a regular file"),
            ("symlink", lambda: os.symlink(self.OTHER, LOCK_PATH), "it is a symbolic link"),
            ("dangling symlink", lambda: os.symlink(self.OTHER + ".new", LOCK_PATH), "it is a symbolic link"),
            ("another owner's file", foreign, "it is owned by uid 65534, not by uid 0"),
        )
        for name, make, reason in cases:
            for args in (("enable", "-y", PROD_A), ("disable", PROD_A)):
                with self.subTest(name, command=args[0]):
                    self.clean_host()
                    self.configure()
                    self.make_other()
                    make()
                    before = self.read_config()
                    r = self.quarn(*args)
                    self.assertEqual((r.rc, r.err.count("ERROR: ")), (255, 1), r)
                    self.assertTrue(r.err.endswith(f"could not lock client config: refusing lock file {LOCK_PATH}: "
                                                   f"{reason}\n"), r)
                    with open(self.OTHER) as f:
                        self.assertEqual(f.read(), "precious\n")
                    self.assertFalse(os.path.exists(self.OTHER + ".new"))
                    self.assertEqual(self.read_config(), before)
                    self.assertEqual(self.files(), set())

    def test_a_lock_file_found_in_place_is_locked_where_it_is(self):
        """Replacing a found file let a run that had just opened it see it with
        no link left; the file is the lock, whoever made it."""
        os.makedirs(CONFIG_DIR, mode=0o750, exist_ok=True)
        with open(LOCK_PATH, "w") as f:
            f.write("left by someone\n")
        before = os.stat(LOCK_PATH)
        self.enable(PROD_A)
        after = os.stat(LOCK_PATH)
        self.assertEqual((after.st_ino, after.st_nlink, after.st_size), (before.st_ino, 1, 0))
        self.assertEqual(self.files(), {PROD_A})

if __name__ == "__main__":
    unittest.main()
