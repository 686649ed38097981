"""End-to-end test harness: the real quarn binary against the local service.

Run tests only through tests/e2e/nsrun, which gives them a private mount and
network namespace (tmpfs /root and /opt, an overlay /etc, loopback only):

    cd tests/e2e && QUARN_BIN=.../quarn QUARN_SOURCE_DIR=/path/to/repo \
        ./nsrun /usr/bin/python3 -m unittest -v test_root

Default catalogue (devserver/catalog), as constants below:

    users     alice / alice-token-0123456789   entitled to prod-a, prod-c, prod-blank
              bob   / bob-token-9876543210     entitled to nothing (public products only)
              admin / admin-token-5555555555   entitled to every product
    products  prod-a        private   repos base, extras; tags tier/note ("a<b & c>d")
              prod-b        public    repo main; no tags
              prod-c        private   repo main; has a post-enable script
              prod-old      public    repo legacy; deprecationMessage
              prod-unlisted unlisted  repo main
              prod-blank    private   repo main; blank repository definitions
              prod-secret   private   repo main; admin only
    providers aws-marketplace, azure-cloud, gcp-marketplace, oci-marketplace, Default
    files     prod-a/base/Packages/q/quarn-data-1.0.bin (4096 bytes, seed 11)
              prod-b/main/pub/readme.bin (1000 bytes, seed 12)

QuarnTestCase gives each test class its own devserver and each test a clean
host (no /root/.quarn, empty /etc/yum.repos.d, no /opt/quarn, default
/etc/os-release, fresh server state) and a fresh working directory. The reset
of each test starts a new request log: what an earlier test left in flight
is neither logged nor held any longer (devserver/state.py). A test that needs
a request to have arrived waits for it with await_requests, never for a time.
"""

import atexit
import base64
import json
import os
import pwd
import select
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.environ.get("QUARN_SOURCE_DIR") or os.path.join(HERE, "..", ".."))
DEVSERVER_DIR = os.path.join(SOURCE_DIR, "devserver")
DEFAULT_CATALOG = os.path.join(DEVSERVER_DIR, "catalog")

sys.path.insert(0, DEVSERVER_DIR)
import fixtures  # noqa: E402  (devserver/fixtures.py: deterministic file content)

# --- default catalogue ----------------------------------------------------------

ALICE, ALICE_TOKEN = "alice", "alice-token-0123456789"
BOB, BOB_TOKEN = "bob", "bob-token-9876543210"
ADMIN, ADMIN_TOKEN = "admin", "admin-token-5555555555"

PROD_A = "prod-a"              # private, alice; repos base, extras
PROD_B = "prod-b"              # public; repo main
PROD_C = "prod-c"              # private, alice; post-enable script
PROD_OLD = "prod-old"          # public; deprecated
PROD_UNLISTED = "prod-unlisted"
PROD_BLANK = "prod-blank"      # private, alice; blank repository definitions
PROD_SECRET = "prod-secret"    # private, admin only
PROD_C_SCRIPT = '#!/bin/sh\necho "prod-c post-enable script ran"\n'
PROVIDERS = ("aws-marketplace", "azure-cloud", "gcp-marketplace", "oci-marketplace", "Default")
FILE_A = ("prod-a/base/Packages/q/quarn-data-1.0.bin", 4096, 11)
FILE_B = ("prod-b/main/pub/readme.bin", 1000, 12)

# --- host paths inside the namespace ------------------------------------------------

CONFIG_DIR = "/root/.quarn"
CONFIG_PATH = "/root/.quarn/client.yaml"
REPOS_DIR = "/etc/yum.repos.d"
OLD_REPO_FILE = "/etc/yum.repos.d/quarn.repo"
OPT_DIR = "/opt/quarn"
OS_RELEASE = "/etc/os-release"
DEFAULT_OS_RELEASE = ('NAME="Enterprise Linux"\nID="el"\nVERSION_ID="9.4"\n'
                      'PRETTY_NAME="Enterprise Linux 9.4"\n')
PATH_ENV = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
VERSION = "v2.1.6"
USER_AGENT = "quarn-client/1.1 " + VERSION


def repo_file(product_id):
    """The repository file that enable writes for a product."""
    return f"/etc/yum.repos.d/quarn-{product_id}.repo"


def expected_bytes(size, seed=1):
    """The content of a download fixture of `size` bytes made with `seed`."""
    return fixtures.fixture_bytes(size, seed)


def basic_auth(user, token):
    return "Basic " + base64.b64encode(f"{user}:{token}".encode()).decode()


# --- process-wide scratch space ---------------------------------------------------------

_scratch = None
_servers = []


def scratch_dir():
    """One temp dir under /tmp for this test process, removed at exit."""
    global _scratch
    if _scratch is None:
        _scratch = tempfile.mkdtemp(prefix="quarn-e2e-", dir="/tmp")
        atexit.register(shutil.rmtree, _scratch, True)
    return _scratch


def _made_once(cache, script, name, timeout):
    """Runs a devserver set-up script into the scratch dir once per process."""
    if name not in cache:
        out = os.path.join(scratch_dir(), name)
        subprocess.run([os.path.join(DEVSERVER_DIR, script), out], check=True,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        cache[name] = out
    return cache[name]


_made = {}


def rpm_repo():
    """Builds the quarn-hello RPM repository once per process; returns its dir."""
    return _made_once(_made, "build_rpm_repo.sh", "rpm-repo", 300)


def test_ca():
    """Makes the test CA and server certificate once per process; returns the dir."""
    return _made_once(_made, "make_test_ca.sh", "ca", 120)


def free_port():
    """A loopback port that nothing listens on (for refused connections)."""
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def in_test_namespace():
    if os.environ.get("QUARN_E2E_NS") != "1":
        return False
    fstype = None
    with open("/proc/self/mounts") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 3 and fields[1] == "/root":
                fstype = fields[2]
    return fstype == "tmpfs"



def empty_folder(path):
    """Removes everything in `path` (a symlink itself, never what it names)."""
    for name in os.listdir(path):
        entry = os.path.join(path, name)
        if os.path.isdir(entry) and not os.path.islink(entry):
            shutil.rmtree(entry)
        else:
            os.unlink(entry)


class CIDict(dict):
    """A dict of headers whose lookups ignore case."""

    def __init__(self, data):
        super().__init__(data)
        self._lower = {k.lower(): k for k in data}

    def __getitem__(self, key):
        return super().__getitem__(self._lower.get(key.lower(), key))

    def __contains__(self, key):
        return key.lower() in self._lower

    def get(self, key, default=None):
        return super().get(self._lower.get(key.lower(), key), default)


def _decode_auth(value):
    if not value or not value.startswith("Basic "):
        return None
    try:
        user, _, token = base64.b64decode(value[6:]).decode().partition(":")
    except ValueError:
        return None
    return user, token


# --- the local service ----------------------------------------------------------------

class DevServer:
    """One running devserver process."""

    def __init__(self, catalog_dir=DEFAULT_CATALOG, repo_root=None, tls=False, port=0, listen=()):
        self.dir = tempfile.mkdtemp(prefix="devserver-", dir=scratch_dir())
        self.data_dir = os.path.join(self.dir, "data")
        self.log_path = os.path.join(self.dir, "requests.jsonl")
        self.stderr_path = os.path.join(self.dir, "stderr.txt")
        self.ca_file = None
        cmd = [sys.executable, os.path.join(DEVSERVER_DIR, "server.py"), "--port", str(port),
               "--catalog", catalog_dir, "--data-dir", self.data_dir, "--log", self.log_path]
        if repo_root:
            cmd += ["--repo-root", repo_root]
        for value in listen:
            cmd += ["--listen", value]
        scheme = "http"
        self._ctx = None
        if tls:
            ca = test_ca()
            cmd += ["--tls-cert", os.path.join(ca, "server.pem"), "--tls-key", os.path.join(ca, "server.key")]
            self.ca_file = os.path.join(ca, "ca.pem")
            self._ctx = ssl.create_default_context(cafile=self.ca_file)
            scheme = "https"
        with open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)
        _servers.append(self)
        self.port, *self.extra_ports = self._await_ports()
        self.url = f"{scheme}://127.0.0.1:{self.port}"
        self._opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                                   urllib.request.HTTPSHandler(context=self._ctx))

    def _await_ports(self, timeout=30):
        deadline = time.monotonic() + timeout
        line = b""
        while time.monotonic() < deadline and not line.endswith(b"\n"):
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.2)
            if ready:
                data = os.read(self.proc.stdout.fileno(), 256)
                if not data:
                    break
                line += data
            elif self.proc.poll() is not None:
                break
        if not line.startswith(b"LISTENING "):
            self.stop()
            with open(self.stderr_path, errors="replace") as f:
                raise RuntimeError(f"devserver did not start: {line!r}\n{f.read()}")
        return [int(p) for p in line.split()[1:]]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc.stdout:
            self.proc.stdout.close()
        if self in _servers:
            _servers.remove(self)

    def control(self, method, name, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"{self.url}/_control/{name}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with self._opener.open(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"null")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"devserver control {name}: {e.code} {e.read()!r}") from e

    def reset(self):
        self.control("POST", "reset", {})

    def set_faults(self, rules):
        self.control("POST", "faults", rules)

    def add_file(self, path, size, seed=1):
        return self.control("POST", "files", {"path": path, "size": size, "seed": seed})

    def requests(self, method=None, path_prefix=None):
        return [_readable(r) for r in self.control("GET", "requests")
                if (method is None or r["method"] == method)
                and (path_prefix is None or r["path"].startswith(path_prefix))]

    def await_requests(self, method=None, path_prefix=None, count=1, timeout=120):
        """The requests since the last reset once `count` of them match; an
        event, not a guess of how long the client takes (`timeout` only ends a
        test whose client never sends them)."""
        body = {"method": method, "path_prefix": path_prefix or "", "count": count, "timeout": timeout}
        found = [_readable(r) for r in self.control("POST", "await", body, timeout=timeout + 30)]
        if len(found) < count:
            raise AssertionError(f"{count} request(s) {method or ''} {path_prefix or ''} did not arrive "
                                 f"within {timeout}s; arrived: {found!r}")
        return found

    def await_held(self, count=1, timeout=120):
        """Waits until a delay or a drip holds `count` requests since the last reset."""
        held = self.control("POST", "await_held", {"count": count, "timeout": timeout}, timeout=timeout + 30)["held"]
        if held < count:
            raise AssertionError(f"{count} request(s) were not held within {timeout}s; held: {held}")

    def stored_path(self, rel):
        """Where the server keeps PRODUCT/REPO/PATH (uploads and fixtures)."""
        return os.path.join(self.data_dir, "store", *[p for p in rel.split("/") if p])


def _readable(r):
    """A logged request with case-blind headers and its Basic credentials decoded."""
    r["headers"] = CIDict(r["headers"])
    r["auth"] = _decode_auth(r["headers"].get("Authorization"))
    return r


def _stop_all():
    for s in list(_servers):
        s.stop()


atexit.register(_stop_all)


# --- results ----------------------------------------------------------------------------

class Result:
    def __init__(self, args, proc):
        self.args = args
        self.rc = proc.returncode
        self.out = proc.stdout.decode("utf-8", errors="replace")
        self.err = proc.stderr.decode("utf-8", errors="replace")

    def __repr__(self):
        return (f"<quarn {' '.join(self.args)}: rc={self.rc}\n--- stdout ---\n{self.out}"
                f"--- stderr ---\n{self.err}--- end --->")


class QuarnTestCase(unittest.TestCase):
    """Base class of end-to-end tests. Class attributes to opt in:

    tls = True             serve HTTPS (cls.ca_file is the test CA's certificate)
    needs_rpm_repo = True  build and serve the quarn-hello RPM repository
    catalog_dir = DIR      another catalogue
    server_port = N        the server's port (default: any free one)
    listen = ("http:0",)   more listeners of the same server (cls.server.extra_ports)
    """

    tls = False
    needs_rpm_repo = False
    catalog_dir = DEFAULT_CATALOG
    server_port = 0
    listen = ()
    maxDiff = None

    server = None
    server_url = None
    ca_file = None
    quarn_bin = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not in_test_namespace():
            raise RuntimeError("end-to-end tests run only inside tests/e2e/nsrun "
                               "(QUARN_E2E_NS=1 and a tmpfs on /root)")
        cls.quarn_bin = os.environ.get("QUARN_BIN")
        if not cls.quarn_bin or not os.access(cls.quarn_bin, os.X_OK):
            raise RuntimeError(f"QUARN_BIN does not name an executable: {cls.quarn_bin!r}")
        repo_root = rpm_repo() if cls.needs_rpm_repo else None
        cls.server = DevServer(cls.catalog_dir, repo_root=repo_root, tls=cls.tls, port=cls.server_port,
                               listen=cls.listen)
        cls.server_url = cls.server.url
        cls.ca_file = cls.server.ca_file

    @classmethod
    def tearDownClass(cls):
        if cls.server is not None:
            cls.server.stop()
            cls.server = None
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.clean_host()
        self.workdir = tempfile.mkdtemp(prefix="work-", dir=scratch_dir())
        os.chmod(self.workdir, 0o755)
        self.addCleanup(shutil.rmtree, self.workdir, True)

    def clean_host(self):
        """Back to a fresh host: no /root/.quarn, an empty /etc/yum.repos.d, no
        /opt/quarn, the default /etc/os-release, and a reset server."""
        if not in_test_namespace():
            raise RuntimeError("refusing to clean host paths outside the test namespace")
        shutil.rmtree(CONFIG_DIR, ignore_errors=True)
        shutil.rmtree(OPT_DIR, ignore_errors=True)
        empty_folder(REPOS_DIR)
        self.set_os_release(DEFAULT_OS_RELEASE)
        self.server.reset()

    # --- running the client -----------------------------------------------------------

    def quarn(self, *args, env=None, stdin=None, user=None, cwd=None, timeout=120):
        """Runs $QUARN_BIN with a clean environment (PATH, HOME=/root, plus `env`;
        a value of None removes a variable). `stdin` None means empty; `user` runs
        it as that account (e.g. "nobody"); `cwd` defaults to self.workdir."""
        full_env = {"PATH": PATH_ENV, "HOME": "/root"}
        for k, v in (env or {}).items():
            if v is None:
                full_env.pop(k, None)
            else:
                full_env[k] = v
        cmd = [self.quarn_bin, *[str(a) for a in args]]
        if user is not None:
            pw = pwd.getpwnam(user)
            cmd = ["setpriv", f"--reuid={pw.pw_uid}", f"--regid={pw.pw_gid}", "--clear-groups", "--"] + cmd
        data = stdin.encode() if isinstance(stdin, str) else stdin
        try:
            proc = subprocess.run(cmd, input=data if data is not None else b"", env=full_env,
                                  cwd=cwd or self.workdir, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=timeout)
        except subprocess.TimeoutExpired as e:
            self.fail(f"quarn {' '.join(cmd[1:])} did not finish within {timeout}s\n"
                      f"stdout: {e.stdout!r}\nstderr: {e.stderr!r}")
        return Result([str(a) for a in args], proc)

    def assertSucceeded(self, result):
        self.assertEqual(result.rc, 0, result)
        self.assertNotIn("ERROR:", result.err, result)

    def assertFailedWith(self, result, message):
        """Exit status 255 and exactly one line "ERROR: <message>" on stderr."""
        self.assertEqual(result.rc, 255, result)
        self.assertEqual(result.err.count("ERROR: "), 1, result)
        self.assertIn("ERROR: " + message + "\n", result.err, result)

    # --- host state -----------------------------------------------------------------------

    def write_config(self, text, mode=0o600):
        os.makedirs(CONFIG_DIR, mode=0o750, exist_ok=True)
        with open(CONFIG_PATH, "w") as f:
            f.write(text)
        os.chmod(CONFIG_PATH, mode)

    def read_config(self):
        try:
            with open(CONFIG_PATH) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def configure(self, user=ALICE, token=ALICE_TOKEN, server=None):
        """Writes a client.yaml holding these credentials and server (default: this class's server)."""
        server = self.server_url if server is None else server
        q = json.dumps  # a JSON string is a valid double-quoted YAML scalar
        self.write_config(f"userName: {q(user)}\nuserToken: {q(token)}\norganization: \"\"\n"
                          f"orgToken: \"\"\nserver: {q(server)}\nenabled: {{}}\n")

    def set_os_release(self, text):
        """Rewrites /etc/os-release; None removes it."""
        if text is None:
            if os.path.lexists(OS_RELEASE):
                os.unlink(OS_RELEASE)
            return
        if os.path.islink(OS_RELEASE):
            os.unlink(OS_RELEASE)
        with open(OS_RELEASE, "w") as f:
            f.write(text)

    # --- the server -----------------------------------------------------------------------

    def requests(self, method=None, path_prefix=None):
        """Requests the server received since setUp (control calls excluded), oldest first;
        a request that arrived before, still in flight, is never among them.
        Each is a dict: id, time, method, path (raw), query (raw), headers (case-insensitive),
        auth ((user, token) from Basic, or None), body_len, sha256, status, fault."""
        return self.server.requests(method, path_prefix)

    def await_requests(self, method=None, path_prefix=None, count=1, timeout=120):
        """Waits until the server has seen `count` requests of this test that match; returns them."""
        return self.server.await_requests(method, path_prefix, count, timeout)

    def set_faults(self, rules):
        self.server.set_faults(rules)

    def add_file(self, path, size, seed=1):
        """Creates download fixture PRODUCT/REPO/PATH on the server; returns its bytes."""
        self.server.add_file(path, size, seed)
        return expected_bytes(size, seed)

    def url(self, path):
        return self.server_url + path
