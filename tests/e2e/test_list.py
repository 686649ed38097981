"""list: product and repository tables and JSON against the local service."""

import http.server
import json
import os
import subprocess
import threading
import unittest

from harness import (ALICE, ALICE_TOKEN, HERE, PATH_ENV, PROD_A, PROD_B, PROD_C, PROD_OLD, QuarnTestCase,
                     repo_file)

C, G, R = "\x1b[96m", "\x1b[90m", "\x1b[0m"
SEP = G + " | " + R
PLAIN = {"NO_COLOR": "1"}
FILTER_REFUSED = "cannot use --enabled --public or --unlisted with a product id"


def go_json(value):
    """Two-space indented JSON with <, > and & escaped, as list prints it."""
    text = json.dumps(value, indent=2, ensure_ascii=False)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026") + "\n"


def repo(id, name, osid, versions, arches, keys=(), locked=False, type="rpm"):
    return {"id": id, "name": name, "type": type, "rpm_gpg_keys": list(keys), "rsync_enable": False,
            "osid": list(osid), "os_version": list(versions), "os_arch": list(arches),
            "locked": locked}


def mark_enabled(product_id):
    """A repository file written by hand: the configuration is not consulted."""
    with open(repo_file(product_id), "w") as f:
        f.write(f"[{product_id}]\n")


ALICE_PRODUCTS = [
    {"id": PROD_A, "name": "Product A", "tags": {"note": "a<b & c>d", "tier": "gold"},
     "repositories": ["base", "extras"]},
    {"id": PROD_B, "name": "Product B", "repositories": ["main"]},
    {"id": PROD_C, "name": "Product C", "tags": {"tier": "silver"}, "repositories": ["main"]},
    {"id": PROD_OLD, "name": "Product Old", "repositories": ["legacy"]},
    {"id": "prod-blank", "name": "Product Blank", "repositories": ["main"]},
]


class ListProductsTest(QuarnTestCase):

    def setUp(self):
        super().setUp()
        self.configure()

    def products_query(self):
        return [r["query"] for r in self.requests("GET", "/api/v1/products")]

    def test_table_marks_hand_written_repository_files(self):
        mark_enabled(PROD_C)
        r = self.quarn("list", env=PLAIN)
        self.assertSucceeded(r)
        self.assertEqual(r.out,
                         "PRODUCT_ID | PRODUCT_NAME  | ENABLED\n"
                         "prod-a     | Product A     | no\n"
                         "prod-b     | Product B     | no\n"
                         "prod-c     | Product C     | yes\n"
                         "prod-old   | Product Old   | no\n"
                         "prod-blank | Product Blank | no\n"
                         "\n")
        self.assertEqual(r.err, "")

    def test_colours_are_written_even_into_a_pipe(self):
        mark_enabled(PROD_A)
        for name, env in (("unset", {"NO_COLOR": None}), ("empty", {"NO_COLOR": ""})):
            with self.subTest(NO_COLOR=name):
                r = self.quarn("list", env=env)
                self.assertSucceeded(r)
                lines = r.out.split("\n")
                self.assertEqual(lines[0], C + "PRODUCT_ID" + R + SEP + C + "PRODUCT_NAME " + R + SEP +
                                 C + "ENABLED" + R)
                self.assertEqual(lines[1], "prod-a    " + SEP + "Product A    " + SEP + "yes")
                self.assertEqual(lines[-2:], ["", ""])  # the empty line after the table
        r = self.quarn("list", env={"NO_COLOR": "yes"})
        self.assertSucceeded(r)
        self.assertNotIn("\x1b", r.out)

    def test_enabled_filter(self):
        cases = [
            ("nothing enabled", [], [], "PRODUCT_ID | PRODUCT_NAME | ENABLED\n\n", "[]\n"),
            ("order of the service kept", ["prod-old", PROD_A], [PROD_A, PROD_OLD], None, None),
        ]
        for name, enabled, expected_ids, table, js in cases:
            with self.subTest(name):
                for pid in enabled:
                    mark_enabled(pid)
                r = self.quarn("list", "--enabled", env=PLAIN)
                self.assertSucceeded(r)
                if table is not None:
                    self.assertEqual(r.out, table)
                ids = [line.split(" | ")[0].strip() for line in r.out.splitlines()[1:] if line]
                self.assertEqual(ids, expected_ids)
                r = self.quarn("list", "-e", "--json")
                self.assertSucceeded(r)
                if js is not None:
                    self.assertEqual(r.out, js)
                self.assertEqual([p["id"] for p in json.loads(r.out)], expected_ids)

    def test_type_queries(self):
        cases = [
            (["--public"], "type=public"),
            (["-p"], "type=public"),
            (["--unlisted"], "type=unlisted"),
            (["-u"], "type=unlisted"),
            (["--public", "--unlisted"], "type=public"),
            (["-e", "-u"], "type=unlisted"),
            ([], ""),
        ]
        for args, query in cases:
            with self.subTest(args=args):
                self.server.reset()
                self.assertSucceeded(self.quarn("list", *args, env=PLAIN))
                self.assertEqual(self.products_query(), [query])

    def test_enabled_combines_with_the_service_filter(self):
        mark_enabled("prod-unlisted")
        mark_enabled(PROD_A)
        r = self.quarn("list", "-u", "-e", env=PLAIN)
        self.assertSucceeded(r)
        self.assertEqual(r.out, "PRODUCT_ID    | PRODUCT_NAME     | ENABLED\n"
                                "prod-unlisted | Product Unlisted | yes\n\n")

    def test_json_is_the_service_records_reencoded(self):
        mark_enabled(PROD_A)  # the enabled state is not part of the JSON
        r = self.quarn("list", "--json")
        self.assertSucceeded(r)
        self.assertEqual(r.out, go_json(ALICE_PRODUCTS))
        # Escaped markup and tags in key order, whatever order the service used.
        self.assertIn('"note": "a\\u003cb \\u0026 c\\u003ed",\n      "tier": "gold"', r.out)

    def test_json_switch_from_environment(self):
        cases = [
            ("QUARN_JSON", ["list"], {"QUARN_JSON": "true"}, True),
            ("short flag", ["list", "-j"], {}, True),
            ("alias", ["ls", "--json"], {}, True),
            ("command line wins", ["list", "--json=false"], {"QUARN_JSON": "true"}, False),
        ]
        for name, args, env, want_json in cases:
            with self.subTest(name):
                r = self.quarn(*args, env={**PLAIN, **env})
                self.assertSucceeded(r)
                if want_json:
                    self.assertEqual(json.loads(r.out), ALICE_PRODUCTS)
                else:
                    self.assertTrue(r.out.startswith("PRODUCT_ID | "), r)

    def test_request_headers(self):
        self.assertSucceeded(self.quarn("list", env=PLAIN))
        (req,) = self.requests()
        self.assertEqual(req["path"], "/api/v1/products")
        self.assertEqual(req["auth"], (ALICE, ALICE_TOKEN))
        self.assertEqual(req["headers"].get("Accept"), "application/json")
        self.assertNotIn("X-IMDS-Data", req["headers"])

    def test_argument_errors_come_before_any_request(self):
        cases = [
            (["a", "b", "c"], "accepts at most 1 arg(s), received 3"),
            ([PROD_A, "--enabled"], FILTER_REFUSED),
            ([PROD_A, "-p"], FILTER_REFUSED),
            (["--unlisted", PROD_A], FILTER_REFUSED),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.quarn("list", *args)
                self.assertFailedWith(r, message)
                self.assertEqual(r.out, "")
        self.assertEqual(self.requests(), [])

    def test_service_errors(self):
        self.set_faults([{"path": "/api/v1/products", "actions": [404]}])
        r = self.quarn("list")
        self.assertEqual(r.rc, 255, r)
        # The list passes the client's error on unchanged; the detail wraps it.
        self.assertRegex(r.err, r"^ERROR: failed to make HTTP request: bad status code from server: 404")
        r = self.quarn("list", "prod-secret")
        self.assertEqual(r.rc, 255, r)
        self.assertRegex(r.err, r"^ERROR: failed to make request: failed to make HTTP request: "
                                r"bad status code from server: 404")

    def test_a_failed_json_write_fails_the_command(self):
        with open("/dev/full", "wb") as full:
            proc = subprocess.run([self.quarn_bin, "list", "--json"], stdout=full, stderr=subprocess.PIPE,
                                  env={"PATH": PATH_ENV, "HOME": "/root"}, cwd=self.workdir)
        self.assertEqual(proc.returncode, 255)
        self.assertEqual(proc.stderr.lower(), b"error: write: no space left on device\n")

    def test_without_configuration(self):
        os.unlink("/root/.quarn/client.yaml")
        for args in (["list"], ["list", PROD_A]):
            with self.subTest(args=args):
                r = self.quarn(*args)
                self.assertEqual(r.rc, 255, r)
                self.assertEqual(r.err.count("ERROR: "), 1, r)
        self.assertEqual(self.requests(), [])


    def test_help(self):
        r = self.quarn("ls", "--help")
        self.assertSucceeded(r)
        self.assertTrue(r.out.startswith(
            "List available products or repositories.\n\n"
            "If no arguments are provided, lists all available products.\n"
            "If a product ID is provided, lists repositories for that product.\n\n"
            "Usage:\n  quarn list [PRODUCT_ID] [flags]\n\nAliases:\n  list, ls\n"), r)
        for line in ("-e, --enabled    Show only enabled products\n",
                     "-p, --public     Show only public products\n",
                     "-u, --unlisted   Show only unlisted products\n"):
            self.assertIn(line, r.out)
        self.assertEqual(self.requests(), [])


class ListDetailsTest(QuarnTestCase):

    def setUp(self):
        super().setUp()
        self.configure()

    def test_repository_tables(self):
        cases = [
            (PROD_A,
             "REPOSITORY_ID | TYPE | OS | VERSION | ARCH\n"
             "base          | rpm  | el | 8\u20269     | x86_64\u2026aarch64\n"
             "extras        | rpm  | el | 9       | x86_64\n"
             "\n"),
            (PROD_B,
             "REPOSITORY_ID | TYPE | OS | VERSION | ARCH\n"
             "main          | rpm  | el | 8\u202610    | NA\n"
             "\n"),
        ]
        for pid, table in cases:
            with self.subTest(pid):
                r = self.quarn("list", pid, env=PLAIN)
                self.assertSucceeded(r)
                self.assertEqual(r.out, table)
        self.assertEqual([q["path"] for q in self.requests()],
                         ["/api/v1/products/prod-a", "/api/v1/products/prod-b"])

    def test_coloured_repository_table(self):
        r = self.quarn("ls", PROD_B)
        self.assertSucceeded(r)
        self.assertEqual(r.out,
                         C + "REPOSITORY_ID" + R + SEP + C + "TYPE" + R + SEP + C + "OS" + R + SEP +
                         C + "VERSION" + R + SEP + C + "ARCH" + R + "\n" +
                         "main         " + SEP + "rpm " + SEP + "el" + SEP + "8\u202610   " + SEP + "NA\n"
                         "\n")

    def test_json_detail(self):
        r = self.quarn("list", PROD_A, "--json")
        self.assertSucceeded(r)
        self.assertEqual(r.out, go_json({
            "name": "Product A",
            "tags": {"note": "a<b & c>d", "tier": "gold"},
            "description": "Product A: two repositories, licensed to alice.",
            "repositories": [
                repo("base", "Product A Base", ["el"], ["8", "9"], ["x86_64", "aarch64"],
                     keys=["https://keys.example.invalid/prod-a.asc"]),
                repo("extras", "Product A Extras", ["el"], ["9"], ["x86_64"], locked=True),
            ],
        }))
        r = self.quarn("list", PROD_OLD, "--json")
        self.assertSucceeded(r)
        self.assertEqual(json.loads(r.out)["deprecationMessage"], "prod-old is deprecated, use prod-b")

    def test_id_is_joined_and_cleaned(self):
        cases = [("prod-a/", "/api/v1/products/prod-a"),
                 ("x/../prod-b", "/api/v1/products/prod-b"),
                 ("prod-a//base", "/api/v1/products/prod-a/base")]
        for pid, path in cases:
            with self.subTest(pid):
                self.server.reset()
                self.quarn("list", pid, env=PLAIN)
                self.assertEqual([q["path"] for q in self.requests()], [path])


class AnonymousListTest(QuarnTestCase):

    def test_empty_credentials_still_sent_after_noauth_login(self):
        self.assertSucceeded(self.quarn("noauth-login", "-s", self.server_url))
        r = self.quarn("list", env=PLAIN)
        self.assertSucceeded(r)
        self.assertEqual(r.out, "PRODUCT_ID | PRODUCT_NAME | ENABLED\n"
                                "prod-b     | Product B    | no\n"
                                "prod-old   | Product Old  | no\n"
                                "\n")
        (req,) = self.requests()
        self.assertEqual(req["auth"], ("", ""))
        self.assertNotIn("X-IMDS-Data", req["headers"])


class ListOddRecordsTest(QuarnTestCase):
    """A catalogue of awkward names and records (tests/e2e/fixtures/list-catalog)."""

    catalog_dir = os.path.join(HERE, "fixtures", "list-catalog")

    def setUp(self):
        super().setUp()
        self.assertSucceeded(self.quarn("noauth-login", "-s", self.server_url))

    def test_wide_names_and_terminal_escapes_in_the_table(self):
        r = self.quarn("list", env=PLAIN)
        self.assertSucceeded(r)
        # The six wide characters (18 bytes) take twelve columns and get six
        # blanks; the service's escape sequences are shown, not obeyed.
        self.assertEqual(r.out,
                         "PRODUCT_ID | PRODUCT_NAME       | ENABLED\n"
                         "wide       | 日本語の製品       | no\n"
                         "twover     | Two <&> Versions   | no\n"
                         "nulldetail | Null Detail        | no\n"
                         "q?x        | Question           | no\n"
                         "esc        | \\x1b[31mred\\x1b[0m | no\n"
                         "\n")

    def test_two_versions_and_no_architectures(self):
        r = self.quarn("list", "twover", env=PLAIN)
        self.assertSucceeded(r)
        self.assertEqual(r.out, "REPOSITORY_ID | TYPE | OS | VERSION | ARCH\n"
                                "r1            | rpm  | el | 8\u20269     | NA\n"
                                "bare          | rpm  | NA | NA      | NA\n"
                                "\n")

    def test_json_escapes_markup(self):
        r = self.quarn("list", "--json")
        self.assertSucceeded(r)
        self.assertIn('"name": "Two \\u003c\\u0026\\u003e Versions",\n'
                      '    "tags": {\n      "a": "\\u003cfirst\\u003e",\n      "z": "last"\n    },', r.out)
        self.assertIn('"name": "日本語の製品"', r.out)
        self.assertEqual(json.loads(r.out)[4]["name"], "\x1b[31mred\x1b[0m")

    def test_null_detail(self):
        r = self.quarn("list", "nulldetail", "--json")
        self.assertSucceeded(r)
        self.assertEqual(r.out, "null\n")
        r = self.quarn("list", "nulldetail", env=PLAIN)
        self.assertSucceeded(r)
        self.assertEqual(r.out, "REPOSITORY_ID | TYPE | OS | VERSION | ARCH\n\n")

    def test_question_mark_in_an_id_stays_in_the_path(self):
        r = self.quarn("list", "q?x", env=PLAIN)
        self.assertSucceeded(r)
        self.assertIn("main          | rpm  | el | 9       | x86_64\n", r.out)
        (req,) = self.requests()
        self.assertEqual((req["path"], req["query"]), ("/api/v1/products/q%3Fx", ""))


def catalogue(size):
    """A product list of about `size` bytes, indented as the service sends it."""
    products, total, i = [], 2, 0
    while total < size:
        p = {"id": f"prod-{i:07d}", "name": f"Product {i} \u00e9dition <{i % 97}>",
             "tags": {"region": "eu", "tier": ("gold", "silver")[i % 2]},
             "repositories": [f"repo-{i % 13}", "base", "extras"][: 1 + i % 3]}
        if i % 5 == 0:
            del p["tags"]
        products.append(p)
        text = json.dumps(p, indent=2)
        total += len(text) + 2 * text.count("\n") + 6  # nested one level deeper in the list
        i += 1
    return products


class BodyServer:
    """A loopback server answering every GET with one JSON body."""

    def __init__(self, body):
        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class ListWholeBodyTest(QuarnTestCase):
    """The list prints nothing until the whole answer has been read and found good."""

    def serve(self, body):
        srv = BodyServer(body)
        self.addCleanup(srv.stop)
        self.configure(server=srv.url)

    def test_a_fault_at_the_end_prints_no_half_document(self):
        good = json.dumps(catalogue(300_000), indent=2)[:-1].encode()  # the closing bracket cut off
        cases = [
            ("wrong type last", good + b', {"id": 5}]', "ERROR: cannot decode number into member id (a string)\n"),
            ("broken after a wrong type", good + b', {"id": 5}, x]', None),
            ("cut short", good + b', {"id": "p"', None),
        ]
        for name, body, message in cases:
            for args in (["list"], ["list", "--json"]):
                with self.subTest(name, args=args):
                    self.serve(body)
                    r = self.quarn(*args, env=PLAIN)
                    self.assertEqual((r.rc, r.out), (255, ""), r.err)
                    if message:
                        self.assertEqual(r.err, message)
                    else:
                        self.assertRegex(r.err, r"^ERROR: \[json\.exception\.parse_error\.101\] ")

    def test_symlinked_repository_files_count_when_they_resolve(self):
        self.serve(json.dumps([{"id": "linked"}, {"id": "dangling"}, {"id": "dir"}, {"id": "plain"}]).encode())
        os.symlink("/etc/os-release", repo_file("linked"))
        os.symlink("/nonexistent", repo_file("dangling"))
        os.mkdir(repo_file("dir"))
        mark_enabled("plain")
        r = self.quarn("list", env=PLAIN)
        self.assertSucceeded(r)
        marks = [[c.strip() for c in line.split(" | ")] for line in r.out.splitlines()[1:-1]]
        self.assertEqual([(m[0], m[2]) for m in marks],
                         [("linked", "yes"), ("dangling", "no"), ("dir", "yes"), ("plain", "yes")])


class ListMemoryTest(QuarnTestCase):
    """The list is read whole, once: peak memory stays near the body's size."""

    def test_a_20_mb_catalogue_in_at_most_three_times_its_size(self):
        products = catalogue(20_000_000)
        body = (json.dumps(products, indent=2) + "\n").encode()
        srv = BodyServer(body)
        self.addCleanup(srv.stop)
        self.configure(server=srv.url)
        mark_enabled("prod-0000003")
        for args in (["list"], ["list", "--json"]):
            with self.subTest(args=args):
                out_path = os.path.join(self.workdir, "out")
                with open(out_path, "wb") as out:
                    proc = subprocess.run(["/usr/bin/time", "-f", "%M", self.quarn_bin, *args], stdout=out,
                                          stderr=subprocess.PIPE, env={"PATH": PATH_ENV, "HOME": "/root", **PLAIN},
                                          cwd=self.workdir, timeout=300)
                self.assertEqual(proc.returncode, 0, proc.stderr[-2000:])
                with open(out_path, encoding="utf-8") as f:
                    text = f.read()
                if "--json" in args:
                    self.assertEqual(text, go_json(products))
                else:
                    lines = text.split("\n")
                    self.assertEqual(len(lines), len(products) + 3)
                    self.assertEqual(lines[4].split(" | ")[-1], "yes")
                    self.assertEqual(lines[-3].split(" | ")[0].strip(), products[-1]["id"])
                peak_kib = int(proc.stderr.decode().strip().splitlines()[-1])
                # Under a sanitizer the peak is mostly its shadow memory.
                if not os.environ.get("QUARN_SANITIZER"):
                    self.assertLess(peak_kib * 1024, 3 * len(body), f"peak {peak_kib} KiB")


if __name__ == "__main__":
    unittest.main()
