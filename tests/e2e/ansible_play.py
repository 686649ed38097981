"""Runs the Ansible role ansible/roles/quarn (or the ulvar.quarn collection)
with the real ansible-playbook and ansible (connection local) on this
namespace's host against the local service: the base of the role's tests."""

import json
import os
import subprocess

import harness
from harness import ALICE, ALICE_TOKEN, BOB_TOKEN, QuarnTestCase

ROLES_DIR = os.path.join(harness.SOURCE_DIR, "ansible", "roles")
ROLE_DIR = os.path.join(ROLES_DIR, "quarn")
CALLBACKS_DIR = os.path.join(harness.HERE, "ansible_callbacks")
WRONG_TOKEN = "alice-token-wrong-0000"
OLD_TOKEN = "alice-token-rotated-away-1111"
PROXY_USER, PROXY_PASSWORD = "fleet", "proxy-Pa55-word"
SECRETS = (ALICE_TOKEN, BOB_TOKEN, WRONG_TOKEN, OLD_TOKEN, PROXY_PASSWORD)
SYSCONFIG = "/etc/sysconfig/quarn"
STATUS_PATH = "/var/lib/quarn/status.json"
FACT_PATH = "/etc/ansible/facts.d/quarn.fact"
DROPIN = "/etc/systemd/system/quarn-refresh.service.d/textfile.conf"
BLOCK_BEGIN = "# BEGIN quarn settings managed by Ansible\n"
BLOCK_END = "# END quarn settings managed by Ansible\n"

CHECK_TASK = "Check the role's variables"
GUARD_TASK = "Look for unknown variables, duplicate products and an empty purge"
SYSCONFIG_TASK = "Keep the proxy and CA settings for the refresh timer"
LOGIN_TASK = "Log the host in to the service"
PRODUCTS_TASK = "Enable or disable the products"
PURGE_TASK = "Purge products and repository files the host should not have"
HEALTH_TASK = "Read the health of the last refresh"
LOST_TASK = "Disable the products the service lost"
UNHEALTHY_TASK = "Fail an unhealthy host"
DECOMMISSION_TASK = "Take the host off the service"
DECOMMISSION_SYSCONFIG_TASK = "Take the role's settings out of /etc/sysconfig/quarn"
INFO_TASK = "Read what the client holds"


class RolePlayTest(QuarnTestCase):

    def setUp(self):
        super().setUp()
        # An empty configuration file: nothing of this machine's Ansible set-up counts.
        self.ansible_cfg = os.path.join(self.workdir, "ansible.cfg")
        open(self.ansible_cfg, "w").close()
        # /etc and /var/lib of the namespace outlive a test; the role writes there.
        for path in (SYSCONFIG, SYSCONFIG + ".rpmsave", STATUS_PATH, FACT_PATH, DROPIN):
            if os.path.lexists(path):
                os.unlink(path)
        # The folder of local facts is there on most hosts; the script is the role's.
        os.makedirs(os.path.dirname(FACT_PATH), exist_ok=True)

    def role_vars(self, **extra):
        v = {"quarn_server": self.server_url, "quarn_user": ALICE, "quarn_token": ALICE_TOKEN,
             "quarn_binary": self.quarn_bin}
        v.update(extra)
        return v

    def ansible_env(self, record=None, collections=None):
        env = {"PATH": harness.PATH_ENV, "HOME": "/root", "LC_ALL": "C.UTF-8",
               "ANSIBLE_CONFIG": self.ansible_cfg, "ANSIBLE_ROLES_PATH": ROLES_DIR,
               "ANSIBLE_CALLBACK_PLUGINS": CALLBACKS_DIR, "ANSIBLE_NOCOLOR": "1",
               "ANSIBLE_LOCAL_TEMP": os.path.join(self.workdir, "ansible-local"),
               "ANSIBLE_REMOTE_TEMP": os.path.join(self.workdir, "ansible-remote")}
        if record:
            env.update(ANSIBLE_CALLBACKS_ENABLED="quarn_record", QUARN_ANSIBLE_RECORD=record)
        if collections:
            env["ANSIBLE_COLLECTIONS_PATH"] = collections
        return env

    def run_ansible(self, cmd, env):
        proc = subprocess.run(cmd, env=env, cwd=self.workdir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        out = proc.stdout.decode()
        for secret in SECRETS:
            self.assertNotIn(secret, out)
        return proc.returncode, out

    def playbook(self, role_vars, *options, info=False, plays=None, collections=None):
        """Runs the role once on localhost (then quarn_info, with `info`), or
        the given `plays`. Returns Ansible's exit status, its console output
        (stdout and stderr), the stats of localhost and each task's result by
        task name. No secret may show in the output."""
        path = os.path.join(self.workdir, "site.yml")
        if plays is None:
            plays = [{"hosts": "localhost", "connection": "local", "gather_facts": False,
                      "roles": [{"role": "quarn", "vars": role_vars}]}]
            if info:
                plays[0]["post_tasks"] = [{"name": INFO_TASK, "quarn_info": {"binary": self.quarn_bin}}]
        with open(path, "w") as f:
            json.dump(plays, f)  # JSON is YAML
        record = os.path.join(self.workdir, "record.json")
        rc, out = self.run_ansible(["ansible-playbook", "-i", "localhost,",
                                    "-e", "ansible_python_interpreter=/usr/bin/python3", *options, path],
                                   self.ansible_env(record, collections))
        self.assertTrue(os.path.exists(record), out)
        with open(record) as f:
            doc = json.load(f)
        os.unlink(record)
        for secret in SECRETS:
            self.assertNotIn(secret, json.dumps(doc["results"]))
        return rc, out, doc["stats"], doc["results"]

    def module(self, name, args="", collections=None):
        """Runs one module ad hoc on localhost (the role's own, unless
        `collections`); returns Ansible's exit status and its result."""
        env = self.ansible_env(collections=collections)
        if not collections:
            env.update(ANSIBLE_LIBRARY=os.path.join(ROLE_DIR, "library"),
                       ANSIBLE_MODULE_UTILS=os.path.join(ROLE_DIR, "module_utils"))
        rc, out = self.run_ansible(["ansible", "localhost", "-i", "localhost,", "-c", "local", "-m", name,
                                    "-a", args, "-e", "ansible_python_interpreter=/usr/bin/python3"], env)
        # "localhost | FAILED! => {...}": the result follows the first brace.
        self.assertIn("{", out)
        return rc, json.loads(out[out.index("{"):])

    def wrapped_binary(self):
        """A quarn that logs its arguments and whether QUARN_TOKEN was set (not its value)."""
        log = os.path.join(self.workdir, "calls.log")
        path = os.path.join(self.workdir, "quarn-wrapper")
        with open(path, "w") as f:
            f.write('#!/bin/sh\necho "argv: $*; token in env: ${QUARN_TOKEN:+yes}" >>"%s"\n'
                    'exec "%s" "$@"\n' % (log, self.quarn_bin))
        os.chmod(path, 0o755)
        return path, log

    def write_status(self, doc):
        """A status record as the client writes it (None: no record)."""
        if doc is None:
            if os.path.exists(STATUS_PATH):
                os.unlink(STATUS_PATH)
            return
        os.makedirs(os.path.dirname(STATUS_PATH), mode=0o755, exist_ok=True)
        with open(STATUS_PATH, "w") as f:
            json.dump(doc, f)

    def write_sysconfig(self, text):
        os.makedirs(os.path.dirname(SYSCONFIG), exist_ok=True)
        with open(SYSCONFIG, "w") as f:
            f.write(text)
        os.chmod(SYSCONFIG, 0o600)

    def read_sysconfig(self):
        try:
            with open(SYSCONFIG) as f:
                return f.read()
        except FileNotFoundError:
            return None
