# -*- coding: utf-8 -*-
# Shared by the quarn_login and quarn_product modules: what the client keeps
# on the host, and running the client.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import errno
import hashlib
import os
import traceback

from ansible.module_utils.basic import missing_required_lib

try:
    import yaml
    YAML_IMPORT_ERROR = None
except ImportError:
    yaml = None
    YAML_IMPORT_ERROR = traceback.format_exc()

CONFIG_PATH = "/root/.quarn/client.yaml"
REPOS_DIR = "/etc/yum.repos.d"


def repo_file(product_id):
    return os.path.join(REPOS_DIR, "quarn-%s.repo" % product_id)


def load_config(module):
    """The client's configuration as a dict ({} when there is none yet)."""
    if yaml is None:
        module.fail_json(msg=missing_required_lib("PyYAML"), exception=YAML_IMPORT_ERROR)
    try:
        with open(CONFIG_PATH, "rb") as f:
            doc = yaml.safe_load(f)
    except (IOError, OSError) as e:
        if e.errno == errno.ENOENT:
            return {}
        module.fail_json(msg="cannot read %s: %s" % (CONFIG_PATH, e))
    except yaml.YAMLError as e:
        module.fail_json(msg="cannot parse %s: %s" % (CONFIG_PATH, e))
    return doc if isinstance(doc, dict) else {}


def enabled_products(config):
    enabled = config.get("enabled")
    return enabled if isinstance(enabled, dict) else {}


def _digest(path):
    # Repository files hold the account's token: only a digest is kept.
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except (IOError, OSError):
        return None


def snapshot(module, product_id=None):
    """What a run of the client can change: the stored server and
    credentials, the recorded products, and the repository files (of one
    product, or all of the client's). Compared before and after a run."""
    config = load_config(module)
    state = {
        "login": [config.get("userName"), config.get("userToken"), config.get("server")],
        "enabled": enabled_products(config),
    }
    if product_id is not None:
        state["enabled"] = state["enabled"].get(product_id)
        state["repos"] = _digest(repo_file(product_id))
    else:
        names = os.listdir(REPOS_DIR) if os.path.isdir(REPOS_DIR) else []
        state["repos"] = dict((n, _digest(os.path.join(REPOS_DIR, n)))
                              for n in sorted(names) if n.startswith("quarn") and n.endswith(".repo"))
    return state


def client_error(rc, out, err):
    """The client's own message: what follows "ERROR: " on its error output."""
    for text in (err, out):
        at = text.find("ERROR: ")
        if at >= 0:
            return text[at + len("ERROR: "):].strip()
    text = (err or out).strip()
    return text or "quarn exited with status %d" % rc


def run_client(module, args, env=None):
    """Runs the client with `env` added; QUARN_ variables of Ansible's own
    environment are dropped so that only the module's options count. Fails
    the task with the client's message when it fails."""
    binary = module.params["binary"]
    if "/" not in binary:
        binary = module.get_bin_path(binary, required=True)
    for name in list(os.environ):
        if name.startswith("QUARN_"):
            del os.environ[name]
    rc, out, err = module.run_command([binary] + args, environ_update=env or {})
    if rc != 0:
        module.fail_json(msg=client_error(rc, out, err), rc=rc, stdout=out, stderr=err)
    return out, err
