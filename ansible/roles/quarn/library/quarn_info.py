#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright ULVAR. All rights reserved.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r"""
---
module: quarn_info
short_description: What the quarn client holds on a host
description:
  - Reads C(/root/.quarn/client.yaml) and the repository directory and returns the server,
    the user, the client's version and the recorded products. Never the token.
  - Reads the client's status record (C(/var/lib/quarn/status.json)) for the health of the
    last refresh; a host without a readable record is never taken as healthy.
  - Changes nothing and sends nothing to the service.
author:
  - ULVAR Quarn Team (@ulvar)
requirements:
  - PyYAML on the managed host (C(python3-pyyaml))
  - runs as root
attributes:
  check_mode:
    support: full
    description: Reads only; runs the same in check mode.
  diff_mode:
    support: none
    description: Changes nothing.
options:
  binary:
    description: The quarn client whose version is reported (a name looked up in PATH, or a path).
    type: str
    default: quarn
  max_refresh_age:
    description:
      - A host whose last successful refresh is older than this is not healthy (seconds, or
        with a unit s, m, h or d).
    type: str
    default: 8d
  warn:
    description: Warn, naming the failing products and their class, when the host is not healthy.
    type: bool
    default: false
seealso:
  - module: quarn_login
  - module: quarn_product
  - module: quarn_purge
"""

EXAMPLES = r"""
- name: Read what the client holds
  quarn_info:
  register: info

- name: Show the enabled products
  ansible.builtin.debug:
    msg: "{{ info.quarn.products | map(attribute='id') | list }}"
"""

RETURN = r"""
quarn:
  description: What the client holds on the host.
  returned: always
  type: dict
  contains:
    server:
      description: The stored server; empty when the host is not connected.
      type: str
    user:
      description: The stored user name; empty when not logged in.
      type: str
    logged_in:
      description: Whether credentials are stored.
      type: bool
    version:
      description: The client's version (C(v2.1.6)); null when the client is not installed.
      type: str
    products:
      description: The recorded products, by ID.
      type: list
      elements: dict
      contains:
        id:
          description: The product ID.
          type: str
        repos:
          description: The repositories enabled one by one; empty for all of them.
          type: list
          elements: str
        provider:
          description: The recorded provider.
          type: str
        repo_file:
          description: Path of the product's repository file.
          type: str
        repo_file_exists:
          description: Whether that file is there.
          type: bool
    health:
      description: What the client's status record says of the last refresh.
      type: dict
      contains:
        known:
          description: Whether a readable status record was found; without one nothing else is known.
          type: bool
        healthy:
          description: The last refresh succeeded, within I(max_refresh_age), and no product fails.
          type: bool
        problems:
          description: Why the host is not healthy, one text each.
          type: list
          elements: str
        last_refresh_attempt:
          description: When the last refresh ended (RFC 3339 UTC); null before any.
          type: str
        last_refresh_success:
          description: When every product last refreshed; null when never.
          type: str
        refresh_ok:
          description: Whether the last refresh succeeded; null when unknown.
          type: bool
        age_seconds:
          description: Seconds since the last successful refresh; null when never.
          type: int
        failing_products:
          description: The recorded products whose last attempt failed, each with C(id), C(class) and C(message).
          type: list
          elements: dict
    orphans:
      description: Repository files written by the client that no record names (C(quarn_purge) removes them).
      type: list
      elements: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.quarn_host import (age_seconds, client_binary, enabled_products, load_config, orphans,
                                             repo_file)
from ansible.module_utils.quarn_state import health, problems, read_status

import os


def version(module):
    binary = client_binary(module, required=False)
    if not binary:
        return None
    rc, out, _ = module.run_command([binary, "--version"])
    words = out.split()
    return words[-1] if rc == 0 and words else None


def main():
    module = AnsibleModule(argument_spec=dict(binary=dict(type="str", default="quarn"),
                                              max_refresh_age=dict(type="str", default="8d"),
                                              warn=dict(type="bool", default=False)),
                           supports_check_mode=True)
    max_age = age_seconds(module, module.params["max_refresh_age"], "max_refresh_age")
    config = load_config(module)
    products = []
    for product, entry in sorted(enabled_products(config).items()):
        entry = entry if isinstance(entry, dict) else {}
        path = repo_file(product)
        products.append(dict(id=product, repos=list(entry.get("repoIDs") or []),
                             provider=entry.get("provider") or "", repo_file=path,
                             repo_file_exists=os.path.exists(path)))
    facts = dict(server=config.get("server") or "", user=config.get("userName") or "",
                 logged_in=bool(config.get("userName") and config.get("userToken")),
                 version=version(module), products=products, orphans=orphans(config))
    status = read_status()
    facts["health"] = health(status)
    facts["health"]["problems"] = problems(status, max_age)
    facts["health"]["healthy"] = not facts["health"]["problems"]
    if module.params["warn"] and facts["health"]["problems"]:
        module.warn("quarn: " + "; ".join(facts["health"]["problems"]))
    module.exit_json(changed=False, quarn=facts)


if __name__ == "__main__":
    main()
