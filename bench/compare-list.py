#!/usr/bin/env python3
"""Runs two quarn binaries side by side on the same product lists and diffs
what `list` prints: standard output, standard error and exit status, byte
for byte. Meant for a change to the list's reading or printing, against the
binary before it.

Run as root inside the end-to-end namespace (it writes /root/.quarn and
/etc/yum.repos.d):

    cd tests/e2e && QUARN_SOURCE_DIR=$PWD/../.. ./nsrun /usr/bin/python3 \\
        ../../bench/compare-list.py OLD_QUARN NEW_QUARN [--big-mib N]

The bodies: every file of fuzz/corpus/records, the local service's answers
for each user and type query, and a generated catalogue of N MiB (48, the
bench's size, by default; 0 leaves it out). Exits 1 on any difference.
"""

import argparse
import glob
import http.server
import json
import os
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
import harness  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalogue import catalogue  # noqa: E402

REPO_DIR = "/etc/yum.repos.d"
ARGS = (["list"], ["list", "--json"], ["list", "--enabled"], ["list", "--enabled", "--json"])


class BodyServer:
    """Answers every GET with the body currently set."""

    def __init__(self):
        server = self
        self.body = b""

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(server.body)))
                self.end_headers()
                self.wfile.write(server.body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()


def configure(server, user=harness.ALICE, token=harness.ALICE_TOKEN):
    os.makedirs("/root/.quarn", mode=0o700, exist_ok=True)
    q = json.dumps
    with open("/root/.quarn/client.yaml", "w") as f:
        f.write(f"userName: {q(user)}\nuserToken: {q(token)}\norganization: \"\"\n"
                f"orgToken: \"\"\nserver: {q(server)}\nenabled: {{}}\n")
    os.chmod("/root/.quarn/client.yaml", 0o600)


def mark_host(ids):
    """Repository files for some products, and entries that must not count."""
    os.makedirs(REPO_DIR, exist_ok=True)
    harness.empty_folder(REPO_DIR)
    for i in ids:
        with open(os.path.join(REPO_DIR, f"quarn-{i}.repo"), "w") as f:
            f.write("[x]\n")
    os.symlink("/nonexistent", os.path.join(REPO_DIR, "quarn-dangling.repo"))
    os.mkdir(os.path.join(REPO_DIR, "quarn-adir.repo"))


def ids_of(body):
    try:
        items = json.loads(body)
    except ValueError:
        return []
    if not isinstance(items, list):
        return []
    return [p["id"] for p in items[::3] if isinstance(p, dict) and isinstance(p.get("id"), str)
            and "/" not in p["id"] and "\0" not in p["id"] and p["id"] not in (".", "..")]


def run(binary, args, env):
    p = subprocess.run([binary, *args], capture_output=True, env=env, timeout=600)
    return p.returncode, p.stdout, p.stderr


def compare(name, old, new, variants):
    failed = 0
    for args in ARGS:
        for env in variants:
            a, b = run(old, args, env), run(new, args, env)
            same = a == b
            failed += not same
            shown = " ".join(args) + (" NO_COLOR" if "NO_COLOR" in env else "")
            print(f"{'same' if same else 'DIFFERS'}  {name}: {shown} (exit {a[0]}, {len(a[1])} bytes out)")
            if not same:
                print(f"    old: {a[0]} {a[1][:300]!r} {a[2][:300]!r}\n    new: {b[0]} {b[1][:300]!r} {b[2][:300]!r}")
    return failed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--big-mib", type=int, default=48)
    opts = ap.parse_args()
    if not harness.in_test_namespace():
        # It writes /etc/yum.repos.d and /root/.quarn: never the machine's own.
        sys.exit("compare-list: run it inside tests/e2e/nsrun (see the top of this file)")
    base = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root"}
    variants = (base, {**base, "NO_COLOR": "1"})
    failed = 0

    bodies = [(os.path.relpath(p, SOURCE_DIR), open(p, "rb").read())
              for p in sorted(glob.glob(os.path.join(SOURCE_DIR, "fuzz", "corpus", "records", "*")))]
    if opts.big_mib:
        bodies.append((f"catalogue of {opts.big_mib} MiB",
                       (json.dumps(catalogue(opts.big_mib << 20), indent=2) + "\n").encode()))
    srv = BodyServer()
    configure(srv.url)
    for name, body in bodies:
        srv.body = body
        mark_host(ids_of(body))
        failed += compare(name, opts.old, opts.new, variants if len(body) < 1 << 20 else (base,))

    dev = harness.DevServer()
    try:
        for user, token in ((harness.ALICE, harness.ALICE_TOKEN), (harness.BOB, harness.BOB_TOKEN),
                            (harness.ADMIN, harness.ADMIN_TOKEN)):
            configure(dev.url, user, token)
            mark_host([harness.PROD_A, harness.PROD_B, harness.PROD_SECRET])
            failed += compare(f"devserver as {user}", opts.old, opts.new, variants)
            for flag in ("--public", "--unlisted"):
                for args in (["list", flag], ["list", flag, "--json"]):
                    a, b = run(opts.old, args, base), run(opts.new, args, base)
                    failed += a != b
                    print(f"{'same' if a == b else 'DIFFERS'}  devserver as {user}: {' '.join(args)}")
    finally:
        dev.stop()
    print(f"{failed} differences")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
