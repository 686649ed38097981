#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright ULVAR. All rights reserved.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r"""
---
module: quarn_purge
short_description: Disable the quarn products a host should no longer have, and remove orphaned repository files
description:
  - Runs C(quarn disable) for every product recorded on the host that I(keep) does not name.
  - Removes the C(quarn-*.repo) files the client wrote that no record names (left by an
    interrupted enable or an edited C(client.yaml)); they hold the account's token and are never
    refreshed. Files in C(/etc/yum.repos.d) that the client did not write are left alone.
    The removal runs under the client's own lock.
author:
  - ULVAR Quarn Team (@ulvar)
requirements:
  - PyYAML on the managed host (C(python3-pyyaml))
  - the quarn client on the host, when a product is to be disabled
  - runs as root
attributes:
  check_mode:
    support: full
    description: Reports what would be disabled and removed.
  diff_mode:
    support: full
    description: The recorded products and the orphaned files, before and after.
options:
  keep:
    description: The product IDs that stay enabled.
    type: list
    elements: str
    required: true
  binary:
    description: The quarn client to run (a name looked up in PATH, or a path).
    type: str
    default: quarn
seealso:
  - module: quarn_product
  - module: quarn_login
  - module: quarn_info
"""

EXAMPLES = r"""
- name: Keep only prod-a
  quarn_purge:
    keep: [prod-a]
"""

RETURN = r"""
disabled:
  description: The products disabled.
  returned: always
  type: list
  elements: str
removed:
  description: The orphaned repository files removed.
  returned: always
  type: list
  elements: str
stdout:
  description: What the client printed.
  returned: when the client ran
  type: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.quarn_host import (CLIENT_ARGS, diff_lines, enabled_products, host_lock, load_config, orphans,
                                             remove_file, run_client)


def purge_diff(recorded, unwanted, stale):
    return dict(before_header="quarn products and orphaned repository files",
                after_header="quarn products and orphaned repository files (purged)",
                before=diff_lines("product", recorded) + diff_lines("file", stale),
                after=diff_lines("product", [p for p in recorded if p not in unwanted]))


def main():
    module = AnsibleModule(
        argument_spec=dict(keep=dict(type="list", elements="str", required=True),
                           binary=CLIENT_ARGS["binary"]),
        supports_check_mode=True,
    )
    keep = set(module.params["keep"])
    config = load_config(module)
    unwanted = sorted(p for p in enabled_products(config) if p not in keep)
    stale = orphans(config)
    if not unwanted and not stale:
        module.exit_json(changed=False, msg="nothing to purge", disabled=[], removed=[])
    diff = purge_diff(sorted(enabled_products(config)), unwanted, stale)
    if module.check_mode:
        module.exit_json(changed=True, msg="check mode: would purge", disabled=unwanted, removed=stale, diff=diff)

    result = dict(disabled=unwanted, removed=[])
    if unwanted:
        out, _ = run_client(module, ["disable", "--"] + unwanted)
        result["stdout"] = out
    with host_lock(module):
        # Read again under the lock: an enable may have recorded a file meanwhile.
        result["removed"] = [path for path in orphans(load_config(module)) if remove_file(module, path)]
    module.exit_json(changed=bool(unwanted or result["removed"]), msg="purged", diff=diff, **result)


if __name__ == "__main__":
    main()
