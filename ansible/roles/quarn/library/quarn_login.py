#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright ULVAR. All rights reserved.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r"""
---
module: quarn_login
short_description: Log a host in to the ULVAR Quarn Service with the quarn client
description:
  - Runs C(quarn login) unless the host already holds credentials (or I(force) is set).
  - The token reaches the client in its environment (C(QUARN_TOKEN)), never on its command line.
  - C(changed) compares the stored server and credentials, the recorded products and the
    repository files before and after the run (a login refreshes the enabled products).
  - Runs as root; needs PyYAML on the host to read C(/root/.quarn/client.yaml).
options:
  server:
    description:
      - Base URL of the service. Without it the client uses its default server.
      - A host that already stores a server keeps it unless I(force) is set.
    type: str
  user:
    description: User name to log in with.
    type: str
    required: true
  token:
    description: The user's token.
    type: str
    required: true
  force:
    description: Log in again even when the host already holds credentials.
    type: bool
    default: false
  binary:
    description: The quarn client to run (a name looked up in PATH, or a path).
    type: str
    default: quarn
"""

EXAMPLES = r"""
- name: Log the host in
  quarn_login:
    server: https://quarn.example.com
    user: "{{ quarn_user }}"
    token: "{{ quarn_token }}"
"""

RETURN = r"""
stdout:
  description: What the client printed (the server it connected to, the refresh of enabled products).
  returned: when the client ran
  type: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.quarn_host import load_config, run_client, snapshot


def main():
    module = AnsibleModule(
        argument_spec=dict(
            server=dict(type="str"),
            user=dict(type="str", required=True),
            token=dict(type="str", required=True, no_log=True),
            force=dict(type="bool", default=False),
            binary=dict(type="str", default="quarn"),
        ),
        supports_check_mode=True,
    )
    p = module.params
    config = load_config(module)
    stored_user, stored_token = config.get("userName") or "", config.get("userToken") or ""
    stored_server = config.get("server") or ""
    logged_in = bool(stored_user and stored_token)

    if logged_in and not p["force"]:
        if stored_user != p["user"] or (p["server"] and p["server"] != stored_server):
            module.warn("the host stays logged in as %s to %s; set force to log in as %s"
                        % (stored_user, stored_server, p["user"]))
        module.exit_json(changed=False, msg="already logged in as %s to %s" % (stored_user, stored_server))
    if module.check_mode:
        differs = (stored_user, stored_token) != (p["user"], p["token"]) or \
            bool(p["server"] and p["server"] != stored_server)
        module.exit_json(changed=not logged_in or differs, msg="check mode: not logged in")

    env = {"QUARN_USER": p["user"], "QUARN_TOKEN": p["token"]}
    if p["server"]:
        env["QUARN_SERVER"] = p["server"]
    if p["force"]:
        env["QUARN_FORCE"] = "true"
    before = snapshot(module)
    out, _ = run_client(module, ["login"], env)
    after = snapshot(module)

    server = after["login"][2]
    if p["server"] and server != p["server"]:
        module.warn("the host stays connected to %s, which it stored before; set force to switch it to %s"
                    % (server, p["server"]))
    module.exit_json(changed=before != after, msg="logged in as %s to %s" % (p["user"], server), stdout=out)


if __name__ == "__main__":
    main()
