#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright ULVAR. All rights reserved.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r"""
---
module: quarn_login
short_description: Log a host in to the ULVAR Quarn Service with the quarn client, or take it off
description:
  - With I(state=present), runs C(quarn login) when the host holds no credentials, or holds
    another server, user or token than those given (servers compared with the scheme and host
    in lower case, without a default port or a trailing slash) (a rotated token is stored this way), or
    when I(force) is set. The stored values are compared on the host and never shown.
  - The token reaches the client in its environment (C(QUARN_TOKEN)), never on its command line.
  - C(changed) compares the stored server and credentials, the recorded products and the
    repository files before and after the run (a login refreshes the enabled products).
  - With I(state=absent), decommissions the host without asking the service. The repository
    files of every recorded product and every orphaned C(quarn-*.repo) file the client wrote
    are removed, then C(/root/.quarn/client.yaml) with the credentials, all under the client's
    own lock. Works after the package was removed too, so it does this itself rather than
    through the client.
author:
  - ULVAR Quarn Team (@ulvar)
requirements:
  - PyYAML on the managed host (C(python3-pyyaml)), to read C(/root/.quarn/client.yaml)
  - the quarn client on the host, for I(state=present)
  - runs as root
attributes:
  check_mode:
    support: full
    description: Reports what would change; nothing is sent to the service or written.
  diff_mode:
    support: full
    description: The server and user before and after, and whether the token is replaced (never the token);
      with I(state=absent), the products and files removed.
options:
  state:
    description: Whether the host is logged in (C(present)) or decommissioned (C(absent)).
    type: str
    choices: [present, absent]
    default: present
  server:
    description:
      - Base URL of the service. Without it the client uses the server the host stores, or
        its default server on a host that stores none.
    type: str
  user:
    description: User name to log in with. Required with I(state=present).
    type: str
  token:
    description: The user's token. Required with I(state=present).
    type: str
  force:
    description: Log in again (and refresh the enabled products) even when the host already
      holds these credentials.
    type: bool
    default: false
  binary:
    description: The quarn client to run (a name looked up in PATH, or a path).
    type: str
    default: quarn
  proxy:
    description:
      - Proxy URL for the client's requests (C(HTTPS_PROXY) and C(HTTP_PROXY)); may carry
        C(user:password@), which is never shown.
    type: str
  no_proxy:
    description: Hosts reached without the proxy (C(NO_PROXY)).
    type: str
  ca_file:
    description: CA bundle used in place of the system's trusted roots (C(SSL_CERT_FILE)).
    type: str
seealso:
  - module: quarn_product
  - module: quarn_purge
  - module: quarn_info
"""

EXAMPLES = r"""
- name: Log the host in (again, when the vault holds a new token)
  quarn_login:
    server: https://quarn.example.com
    user: "{{ quarn_user }}"
    token: "{{ quarn_token }}"

- name: Take the host off the service
  quarn_login:
    state: absent
"""

RETURN = r"""
msg:
  description: What was done, with the user and server (never the token).
  returned: always
  type: str
stdout:
  description: What the client printed (the server it connected to, the refresh of enabled products).
  returned: when the client ran
  type: str
removed:
  description: Files removed by I(state=absent).
  returned: when I(state=absent)
  type: list
  elements: str
"""

import os

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.quarn_host import (CLIENT_ARGS, CONFIG_DIR, CONFIG_PATH, LOCK_PATH, diff_lines,
                                             enabled_products, host_lock, load_config, normalize_server, orphans,
                                             remove_file, repo_file, run_client, snapshot, valid_product_id)


def decommission_diff(recorded, paths):
    """What decommissioning takes away: the products and the files."""
    return dict(before_header="quarn on this host", after_header="quarn on this host (decommissioned)",
                before=diff_lines("product", recorded) + diff_lines("file", paths), after="")


def decommission(module):
    config = load_config(module)
    recorded = [p for p in enabled_products(config) if valid_product_id(p)]
    planned = [repo_file(p) for p in recorded if os.path.lexists(repo_file(p))] + orphans(config)
    if os.path.exists(CONFIG_PATH):
        planned.append(CONFIG_PATH)
    if not planned:
        module.exit_json(changed=False, msg="the host holds no quarn credentials or repository files", removed=[])
    diff = decommission_diff(sorted(recorded), planned)
    if module.check_mode:
        module.exit_json(changed=True, msg="check mode: would decommission the host", removed=planned, diff=diff)
    removed = []
    with host_lock(module):
        # Read again under the lock: an enable may have finished meanwhile.
        config = load_config(module)
        paths = [repo_file(p) for p in enabled_products(config) if valid_product_id(p)]
        paths += orphans(config) + [CONFIG_PATH]
        removed = [path for path in paths if remove_file(module, path)]
        # The lock file goes too; a waiting client notices and locks anew.
        remove_file(module, LOCK_PATH)
    try:
        os.rmdir(CONFIG_DIR)
    except OSError:
        pass  # not empty (a client created its lock meanwhile): left as it is
    module.exit_json(changed=bool(removed), msg="the host holds no quarn credentials any more", removed=removed,
                     diff=decommission_diff(sorted(recorded), removed))


def login_diff(stored, given, token_replaced):
    """Server and user before and after; of the token only whether it is replaced."""
    text = "server: %s\nuser: %s\ntoken: %s\n"
    return dict(before_header="/root/.quarn/client.yaml", after_header="/root/.quarn/client.yaml",
                before=text % (stored[0], stored[1], "(stored)" if stored[2] else "(none)"),
                after=text % (given[0], given[1], "(replaced)" if token_replaced else "(stored)"))


def main():
    module = AnsibleModule(
        argument_spec=dict(
            state=dict(type="str", choices=["present", "absent"], default="present"),
            server=dict(type="str"),
            user=dict(type="str"),
            token=dict(type="str", no_log=True),
            force=dict(type="bool", default=False),
            **CLIENT_ARGS
        ),
        required_if=[("state", "present", ("user", "token"))],
        supports_check_mode=True,
    )
    p = module.params
    if p["state"] == "absent":
        decommission(module)

    config = load_config(module)
    stored_user, stored_token = config.get("userName") or "", config.get("userToken") or ""
    stored_server = config.get("server") or ""
    logged_in = bool(stored_user and stored_token)
    server = p["server"] or stored_server
    # Another spelling of the stored server is the same server: nothing to log in again for.
    if normalize_server(server) == normalize_server(stored_server):
        server = stored_server
    token_replaced = stored_token != p["token"]
    differs = stored_user != p["user"] or token_replaced or server != stored_server

    if not differs and not p["force"]:
        module.exit_json(changed=False, msg="logged in as %s to %s" % (stored_user, stored_server))
    diff = login_diff((stored_server, stored_user, stored_token), (server, p["user"]), token_replaced)
    if module.check_mode:
        module.exit_json(changed=True, msg="check mode: would log in as %s" % p["user"], diff=diff)

    env = {"QUARN_USER": p["user"], "QUARN_TOKEN": p["token"]}
    if server:
        env["QUARN_SERVER"] = server
    # The client keeps what it stores unless forced: stored credentials or a
    # stored server that differ from those given are replaced this way.
    if p["force"] or logged_in or stored_server:
        env["QUARN_FORCE"] = "true"
    before = snapshot(module)
    out, _ = run_client(module, ["login"], env)
    after = snapshot(module)
    server = after["login"][2]
    module.exit_json(changed=before != after, msg="logged in as %s to %s" % (p["user"], server), stdout=out,
                     diff=diff)


if __name__ == "__main__":
    main()
