"""Shared pieces of the stress loops: the host inside tests/e2e/nsrun, the
local service, running quarn, and reading the host's state.

Run the loops only through the namespace, like the end-to-end tests:

    QUARN_BIN=build/src/quarn tests/e2e/nsrun /usr/bin/python3 tests/stress/killloop.py
"""

import configparser
import os
import re
import subprocess
import sys

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402  (tests/e2e/harness.py: the devserver and the host paths)
from harness import ADMIN, ADMIN_TOKEN, CONFIG_DIR, CONFIG_PATH, REPOS_DIR  # noqa: E402,F401

# Products every account can enable without a post-enable script.
PRODUCTS = ("prod-a", "prod-b", "prod-old", "prod-unlisted")

# How long a slowed run pauses after each open, in microseconds.
SLOW_OPEN_US = 20000

# AtomicFile's temporary files: ".NAME.tmp-XXXXXX".
TEMP_NAME = re.compile(r"^\..+\.tmp-[A-Za-z0-9]{6}$")


def fail(msg):
    print(msg, file=sys.stderr)
    sys.exit(2)


class Host:
    """The namespace's host with the local service running."""

    def __init__(self, real_disk=False):
        if not harness.in_test_namespace():
            fail("stress loops run only inside tests/e2e/nsrun (they rewrite /root/.quarn and /etc/yum.repos.d)")
        self.bin = os.environ.get("QUARN_BIN")
        if not self.bin or not os.access(self.bin, os.X_OK):
            fail(f"QUARN_BIN does not name an executable: {self.bin!r}")
        self.server = harness.DevServer()
        self.env = {"PATH": harness.PATH_ENV, "HOME": "/root"}
        self.workdir = harness.scratch_dir()
        if real_disk:
            # /root is a tmpfs in the namespace; on a disk every write of
            # client.yaml waits for its fsync, which widens the race windows.
            disk = os.path.join(self.workdir, "quarn-config")
            os.makedirs(disk, mode=0o750)
            os.makedirs(CONFIG_DIR, mode=0o750, exist_ok=True)
            subprocess.run(["mount", "--bind", disk, CONFIG_DIR], check=True)

    def close(self):
        self.server.stop()

    def command(self, *args):
        return [self.bin, *args]

    def start(self, *args):
        """Starts quarn in the background (standard input empty, output kept)."""
        return subprocess.Popen(self.command(*args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=self.env, cwd=self.workdir)

    def start_together(self, runs, slowed=()):
        """Starts one quarn per argument list, all held at a gate until every
        one is ready, then released at once: each waits in a shell for the end
        of a pipe that closes only after the last has started. The runs whose
        index is in `slowed` pause after every file they open, as a run does
        that a busy host preempts between opening a file and looking at it."""
        gate_r, gate_w = os.pipe()
        procs = []
        try:
            for i, args in enumerate(runs):
                cmd = self.command(*args)
                if i in slowed:
                    cmd = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=openat",
                           "-e", f"inject=openat:delay_exit={SLOW_OPEN_US}", *cmd]
                cmd = ["/bin/sh", "-c", 'read -r _ <&3; exec "$0" "$@" 3<&-', *cmd]
                procs.append(subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                              stderr=subprocess.PIPE, env=self.env, cwd=self.workdir,
                                              pass_fds=(gate_r,)))
        finally:
            os.close(gate_r)
            os.close(gate_w)  # the gate opens for all
        return procs

    def run(self, *args, check=True):
        proc = subprocess.run(self.command(*args), stdin=subprocess.DEVNULL, capture_output=True,
                              env=self.env, cwd=self.workdir, timeout=120)
        if check and proc.returncode != 0:
            fail(f"quarn {' '.join(args)} failed ({proc.returncode}):\n{proc.stdout.decode()}{proc.stderr.decode()}")
        return proc

    def login(self):
        clear(CONFIG_DIR)
        self.run("login", "-f", "-u", ADMIN, "-t", ADMIN_TOKEN, "--server", self.server.url)


# --- the host's state -------------------------------------------------------------------

def state_files():
    """Paths of client.yaml and every repository file (temporary files aside)."""
    paths = []
    if os.path.isdir(CONFIG_DIR):
        paths += [os.path.join(CONFIG_DIR, n) for n in sorted(os.listdir(CONFIG_DIR))
                  if n == "client.yaml"]
    paths += [os.path.join(REPOS_DIR, n) for n in sorted(os.listdir(REPOS_DIR)) if not TEMP_NAME.match(n)]
    return paths


def temp_files():
    out = []
    for d in (CONFIG_DIR, REPOS_DIR):
        if os.path.isdir(d):
            out += [os.path.join(d, n) for n in os.listdir(d) if TEMP_NAME.match(n)]
    return out


def snapshot():
    """{path: (bytes, mode)} of the state files."""
    snap = {}
    for p in state_files():
        with open(p, "rb") as f:
            snap[p] = (f.read(), os.stat(p).st_mode & 0o7777)
    return snap


def clear(d, keep=()):
    """Empties directory `d` (it may be a mount point, so it stays) but for the names in `keep`."""
    if os.path.isdir(d):
        for n in os.listdir(d):
            if n not in keep:
                os.unlink(os.path.join(d, n))


def restore(snap, keep=()):
    """Puts exactly `snap` on the host (temporary files go too; names in `keep`
    stay in the configuration folder)."""
    clear(CONFIG_DIR, keep)
    clear(REPOS_DIR)
    for p, (data, mode) in snap.items():
        os.makedirs(os.path.dirname(p), mode=0o750, exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        os.chmod(p, mode)


def parse_problem(path, data):
    """Why `data` is no valid content for `path`, or None."""
    if not data:
        return "empty"
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        return f"not UTF-8: {e}"
    if path == CONFIG_PATH:
        try:
            doc = yaml.safe_load(text)
        except yaml.YAMLError as e:
            return f"YAML does not parse: {e}"
        if not isinstance(doc, dict):
            return f"YAML is no mapping: {type(doc).__name__}"
        return None
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    try:
        parser.read_string(text, source=path)
    except configparser.Error as e:
        return f"repository file does not parse: {e}"
    if not parser.sections():
        return "repository file has no section"
    return None


def recorded_products():
    """The product IDs client.yaml records as enabled."""
    try:
        with open(CONFIG_PATH) as f:
            doc = yaml.safe_load(f) or {}
    except FileNotFoundError:
        return set()
    return set((doc.get("enabled") or {}).keys())


def products_with_files():
    """The product IDs that have a repository file."""
    out = set()
    for n in os.listdir(REPOS_DIR):
        m = re.match(r"^quarn-(.+)\.repo$", n)
        if m:
            out.add(m.group(1))
    return out
