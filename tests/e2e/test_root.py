"""The root command: usage, version, help, unknown commands, the older
repository file warning, and running unprivileged."""

import os

from harness import OLD_REPO_FILE, QuarnTestCase

ROOT_USAGE = """\
Usage:
  quarn
  quarn [command]

Available Commands:
  disable      Disable products
  download     Download file
  enable       Enable products
  help         Help about any command
  list         List products or repositories
  login        Log in to Quarn
  refresh      Refresh all configured products
  upload       Upload file

Flags:
  -d, --debug     Run in debug mode
  -h, --help      help for quarn
  -j, --json      Output in json
  -v, --version   version for quarn

Use "quarn [command] --help" for more information about a command.
"""

ROOT_HELP = """\
ULVAR Quarn Client

The quarn client manages access to ULVAR Quarn repositories and products.

AUTOMATIC REFRESH:
The quarn client includes a systemd timer that automatically refreshes enabled
products every 7 days to keep repository configurations up-to-date. See:
'quarn help refresh' for details.

""" + ROOT_USAGE

NOAUTH_HELP = """\
Connect this host to the ULVAR Quarn Service without user authentication (for public repositories)

Usage:
  quarn noauth-login [flags]

Flags:
  -f, --force           Force a re-register
  -h, --help            help for noauth-login
  -s, --server string   Server to connect to (default "https://quarn.ulvar.io")

Global Flags:
  -d, --debug   Run in debug mode
  -j, --json    Output in json
"""

OLD_FILE_WARNING = ("WARN: Found quarn repo config file from older versions: /etc/yum.repos.d/quarn.repo\n"
                    "WARN: This may result in duplicate repositories.\n\n")
VERSION_LINE = "quarn version v2.1.6\n"


def create_old_repo_file():
    with open(OLD_REPO_FILE, "w") as f:
        f.write("[old]\nbaseurl=http://127.0.0.1:1/\n")


class RootUsageAndVersionTest(QuarnTestCase):
    def test_no_arguments_prints_usage_on_stderr_and_fails_without_error_line(self):
        r = self.quarn()
        self.assertEqual((r.rc, r.out, r.err), (255, "", ROOT_USAGE))

    def test_version_flag_prints_version_line_only(self):
        create_old_repo_file()  # the pre-run step does not run, so no warning either
        for flag in ("--version", "-v"):
            with self.subTest(flag=flag):
                r = self.quarn(flag)
                self.assertEqual((r.rc, r.out, r.err), (0, VERSION_LINE, ""))

    def test_version_shorthand_is_unknown_on_a_sub_command(self):
        r = self.quarn("list", "-v")
        self.assertFailedWith(r, "unknown shorthand flag: 'v' in -v")
        self.assertEqual(r.out, "")


class RootHelpTest(QuarnTestCase):
    def test_root_help_by_flag_and_by_command(self):
        for args in (["--help"], ["-h"], ["help"]):
            with self.subTest(args=args):
                r = self.quarn(*args)
                self.assertEqual((r.rc, r.out, r.err), (0, ROOT_HELP, ""))

    def test_help_finds_the_hidden_noauth_login(self):
        for args in (["help", "noauth-login"], ["noauth-login", "--help"]):
            with self.subTest(args=args):
                r = self.quarn(*args)
                self.assertEqual((r.rc, r.out, r.err), (0, NOAUTH_HELP, ""))
        self.assertIsNone(self.read_config(), "help must not run the command")

    def test_unknown_help_topic_goes_to_stderr_with_status_zero(self):
        r = self.quarn("help", "nope", "more")
        self.assertEqual((r.rc, r.out), (0, ""))
        self.assertEqual(r.err, "Unknown help topic [`nope` `more`]\n" + ROOT_USAGE)

    def test_help_command_runs_the_pre_run_step_but_the_help_flag_does_not(self):
        create_old_repo_file()
        r = self.quarn("help")
        self.assertEqual((r.rc, r.out), (0, OLD_FILE_WARNING + ROOT_HELP))
        r = self.quarn("--help")
        self.assertEqual((r.rc, r.out), (0, ROOT_HELP))


class UnknownCommandTest(QuarnTestCase):
    CASES = [
        # word, suggestions in registration order
        ("lis", ["list"]),
        ("d", ["disable", "download"]),
        ("LIST", ["list"]),            # matched case-sensitively, suggested ignoring case
        ("completion", []),            # no built-in completion command
        ("noauth", []),                # hidden commands are never suggested
        ("dn", []),                    # nor deprecated ones (dnf)
        ("hep", []),                   # nor help
    ]

    def test_unknown_commands_fail_with_suggestions(self):
        for word, suggestions in self.CASES:
            with self.subTest(word=word):
                r = self.quarn(word)
                message = f'unknown command "{word}" for "quarn"'
                if suggestions:
                    message += "\n\nDid you mean this?\n" + "".join(f"\t{s}\n" for s in suggestions)
                self.assertEqual((r.rc, r.out, r.err), (255, "", "ERROR: " + message + "\n"))


class OlderRepositoryFileTest(QuarnTestCase):
    def test_warning_depends_on_the_status_of_the_old_file(self):
        def regular():
            create_old_repo_file()

        def directory():
            os.mkdir(OLD_REPO_FILE)

        def symlink_loop():
            os.symlink(OLD_REPO_FILE, OLD_REPO_FILE)

        def dangling_symlink():
            os.symlink("/nonexistent/quarn.repo", OLD_REPO_FILE)

        cases = [
            ("absent", lambda: None, False),
            ("regular file", regular, True),
            ("directory", directory, True),
            ("status unreadable (symlink loop)", symlink_loop, True),
            ("dangling symlink", dangling_symlink, False),
        ]
        for name, make, warned in cases:
            with self.subTest(name):
                self.clean_host()
                make()
                r = self.quarn()
                self.assertEqual((r.rc, r.err), (255, ROOT_USAGE))
                self.assertEqual(r.out, OLD_FILE_WARNING if warned else "")

    def test_warning_leaves_the_old_file_untouched(self):
        create_old_repo_file()
        before = os.stat(OLD_REPO_FILE)
        self.quarn()
        after = os.stat(OLD_REPO_FILE)
        self.assertEqual((before.st_ino, before.st_size, before.st_mtime_ns, before.st_mode),
                         (after.st_ino, after.st_size, after.st_mtime_ns, after.st_mode))

    def test_debug_switch_comes_before_the_warning(self):
        create_old_repo_file()
        r = self.quarn("-d", "list")
        self.assertTrue(r.out.startswith("Enabling debugging\n" + OLD_FILE_WARNING), r)
        self.assertEqual(r.rc, 255, r)  # no server configured

    def test_debug_without_command(self):
        create_old_repo_file()
        r = self.quarn("-d")
        self.assertEqual((r.rc, r.out, r.err), (255, "Enabling debugging\n" + OLD_FILE_WARNING, ROOT_USAGE))


class UnprivilegedTest(QuarnTestCase):
    def test_version_and_usage_work_for_nobody(self):
        r = self.quarn("--version", user="nobody")
        self.assertEqual((r.rc, r.out, r.err), (0, VERSION_LINE, ""))
        r = self.quarn(user="nobody")
        self.assertEqual((r.rc, r.out, r.err), (255, "", ROOT_USAGE))

    def test_root_only_commands_refuse_nobody(self):
        r = self.quarn("noauth-login", "--server", self.server_url, user="nobody")
        self.assertFailedWith(r, "must be run as root")
        self.assertIsNone(self.read_config())
