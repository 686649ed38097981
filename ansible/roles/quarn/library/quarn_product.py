#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright ULVAR. All rights reserved.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r"""
---
module: quarn_product
short_description: Enable or disable a product of the ULVAR Quarn Service with the quarn client
description:
  - Runs C(quarn enable) when the product is not recorded on the host with the same
    repositories and provider, or its repository file is missing; C(quarn disable) when
    a disabled product is still recorded or has a file.
  - C(changed) compares the product's recorded options and its repository file before and
    after the run. The file holds the account's token, so it is never shown.
  - The host must be logged in (see M(quarn_login)); runs as root; needs PyYAML.
options:
  id:
    description: The product ID.
    type: str
    required: true
  state:
    description: Whether the product is enabled (its repository file written and recorded) or not.
    type: str
    choices: [enabled, disabled]
    default: enabled
  repos:
    description: Enable only these repositories of the product; empty enables all of them.
    type: list
    elements: str
    default: []
  provider:
    description: Repository provider (C(cloud-detect) detects the cloud the host runs in).
    type: str
    default: default
  post_scripts:
    description:
      - Whether the product's post-enable script runs (C(always)) or is left alone (C(never)).
        There is nobody to ask.
    type: str
    choices: [never, always]
    default: never
  binary:
    description: The quarn client to run (a name looked up in PATH, or a path).
    type: str
    default: quarn
"""

EXAMPLES = r"""
- name: Enable two repositories of a product
  quarn_product:
    id: prod-a
    repos: [base, extras]

- name: Disable a product
  quarn_product:
    id: prod-old
    state: disabled
"""

RETURN = r"""
stdout:
  description: What the client printed.
  returned: when the client ran
  type: str
"""

import os

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.quarn_host import enabled_products, load_config, repo_file, run_client, snapshot


def recorded_as_asked(entry, params):
    """True when the stored options are those asked for."""
    if not isinstance(entry, dict):
        return False
    return (entry.get("provider") or "") == params["provider"] and \
        list(entry.get("repoIDs") or []) == list(params["repos"])


def main():
    module = AnsibleModule(
        argument_spec=dict(
            id=dict(type="str", required=True),
            state=dict(type="str", choices=["enabled", "disabled"], default="enabled"),
            repos=dict(type="list", elements="str", default=[]),
            provider=dict(type="str", default="default"),
            post_scripts=dict(type="str", choices=["never", "always"], default="never"),
            binary=dict(type="str", default="quarn"),
        ),
        supports_check_mode=True,
    )
    p = module.params
    product = p["id"]
    entry = enabled_products(load_config(module)).get(product)
    has_file = os.path.exists(repo_file(product))

    if p["state"] == "enabled":
        if has_file and recorded_as_asked(entry, p):
            module.exit_json(changed=False, msg="%s is enabled" % product)
        args = ["enable", product, "--provider", p["provider"]]
        for repo in p["repos"]:
            args += ["--repo", repo]
        args.append("--yes" if p["post_scripts"] == "always" else "--no-post-scripts")
    else:
        if entry is None and not has_file:
            module.exit_json(changed=False, msg="%s is not enabled" % product)
        args = ["disable", product]
    if module.check_mode:
        module.exit_json(changed=True, msg="check mode: would run quarn %s" % args[0])

    before = snapshot(module, product)
    out, _ = run_client(module, args)
    after = snapshot(module, product)
    module.exit_json(changed=before != after, msg="%s is %s" % (product, p["state"]), stdout=out)


if __name__ == "__main__":
    main()
