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
    repositories (in any order) and provider, or its repository file is missing; C(quarn disable)
    when a disabled product is still recorded or has a file.
  - C(changed) compares the product's recorded options and its repository file before and
    after the run.
  - In check mode a product that would be enabled is asked for with the client's dry run
    (C(quarn enable --print)), which fetches its repository definitions without writing
    anything, so a product the service does not know fails the task as the real run would.
    A host that is not logged in yet cannot ask; the task then predicts a change.
  - With C(--diff) the task shows the repository file before and after (passwords masked)
    and the product's recorded options.
  - The host must be logged in (see M(quarn_login)); runs as root; needs PyYAML.
author:
  - ULVAR Quarn Team (@ulvar)
requirements:
  - PyYAML on the managed host (C(python3-pyyaml)), to read C(/root/.quarn/client.yaml)
  - the quarn client on the host
  - runs as root
attributes:
  check_mode:
    support: full
    description: Asks the service with the client's dry run; writes nothing.
  diff_mode:
    support: full
    description: The repository file (passwords masked) and the recorded options, before and after.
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
    description: Enable only these repositories of the product (compared as a set); empty enables all of them.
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
  proxy:
    description: Proxy URL for the client's requests; may carry C(user:password@), which is never shown.
    type: str
  no_proxy:
    description: Hosts reached without the proxy (C(NO_PROXY)).
    type: str
  ca_file:
    description: CA bundle used in place of the system's trusted roots (C(SSL_CERT_FILE)).
    type: str
seealso:
  - module: quarn_login
  - module: quarn_purge
  - module: quarn_info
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
msg:
  description: What was done.
  returned: always
  type: str
stdout:
  description: What the client printed (passwords masked).
  returned: when the client ran
  type: str
product:
  description: The product after the task (in check mode, as it would be).
  returned: always
  type: dict
  contains:
    id:
      description: The product ID.
      type: str
    state:
      description: C(enabled) when the product is recorded and has its repository file, else C(disabled).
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
"""

import os

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.quarn_host import (CLIENT_ARGS, CLIENT_HEADER, enabled_products, load_config, mask,
                                             read_text, repo_file, run_client, snapshot)

try:
    import yaml
except ImportError:
    yaml = None  # load_config reports it


def recorded_as_asked(entry, params):
    """True when the stored options are those asked for (repositories in any order)."""
    if not isinstance(entry, dict):
        return False
    return (entry.get("provider") or "") == params["provider"] and \
        set(entry.get("repoIDs") or []) == set(params["repos"])


def product_state(module, product):
    entry = enabled_products(load_config(module)).get(product)
    path = repo_file(product)
    enabled = isinstance(entry, dict) and os.path.exists(path)
    entry = entry if isinstance(entry, dict) else {}
    return dict(id=product, state="enabled" if enabled else "disabled", repos=list(entry.get("repoIDs") or []),
                provider=entry.get("provider") or "", repo_file=path)


def without_header(text):
    """A repository file's text without the header the client puts before the service's text."""
    if text and text.startswith(CLIENT_HEADER):
        lines = text.split("\n")
        return "\n".join(lines[5:]) if len(lines) > 5 else ""
    return text


def options_text(entry):
    if not entry or not isinstance(entry, dict) or yaml is None:
        return ""
    return yaml.safe_dump(entry, default_flow_style=False, sort_keys=True)


class Diff(object):
    """The file (its service text, passwords masked) and the recorded options, before and after."""

    def __init__(self, module, product):
        self.module, self.product = module, product
        config = load_config(module)
        self.secrets = [config.get("userToken") or ""]
        self.before = self._state(config, read_text(repo_file(product)))

    def _state(self, config, text):
        entry = enabled_products(config).get(self.product)
        return (mask(without_header(text) or "", self.secrets), options_text(entry))

    def after(self, file_text=None, entry=None):
        if entry is None:
            config = load_config(self.module)
            return self._state(config, read_text(repo_file(self.product)) if file_text is None else file_text)
        return (mask(file_text or "", self.secrets), options_text(entry))

    def render(self, after):
        path = repo_file(self.product)
        return [
            dict(before_header=path, after_header=path, before=self.before[0], after=after[0]),
            dict(before_header="%s (recorded options of %s)" % ("/root/.quarn/client.yaml", self.product),
                 after_header="%s (recorded options of %s)" % ("/root/.quarn/client.yaml", self.product),
                 before=self.before[1], after=after[1]),
        ]


def main():
    module = AnsibleModule(
        argument_spec=dict(
            id=dict(type="str", required=True),
            state=dict(type="str", choices=["enabled", "disabled"], default="enabled"),
            repos=dict(type="list", elements="str", default=[]),
            provider=dict(type="str", default="default"),
            post_scripts=dict(type="str", choices=["never", "always"], default="never"),
            **CLIENT_ARGS
        ),
        supports_check_mode=True,
    )
    p = module.params
    product = p["id"]
    config = load_config(module)
    entry = enabled_products(config).get(product)
    has_file = os.path.exists(repo_file(product))

    if p["state"] == "enabled":
        if has_file and recorded_as_asked(entry, p):
            module.exit_json(changed=False, msg="%s is enabled" % product, product=product_state(module, product))
        args = ["enable", "--provider", p["provider"]]
        for repo in p["repos"]:
            args += ["--repo", repo]
    else:
        if entry is None and not has_file:
            module.exit_json(changed=False, msg="%s is not enabled" % product, product=product_state(module, product))
        args = ["disable"]
    # The ID after "--": one that begins with a dash is no flag.
    ids = ["--", product]
    diff = Diff(module, product) if module._diff else None

    if module.check_mode:
        result = dict(changed=True, msg="check mode: would run quarn %s" % args[0])
        predicted = dict(id=product, state=p["state"], repos=list(p["repos"]) if p["state"] == "enabled" else [],
                         provider=p["provider"] if p["state"] == "enabled" else "", repo_file=repo_file(product))
        file_text, new_entry = "", {}
        if p["state"] == "enabled":
            if config.get("server"):
                # The dry run asks the service as enable would, and writes nothing.
                out, _ = run_client(module, args + ["--print"] + ids)
                file_text = out
            else:
                module.warn("the host is not logged in yet: %s cannot be asked for before the login" % product)
            # The host's identity is recorded by the real run; the stored one is kept here.
            new_entry = dict(entry) if isinstance(entry, dict) else {}
            new_entry["provider"] = p["provider"]
            new_entry.pop("repoIDs", None)
            if p["repos"]:
                new_entry["repoIDs"] = list(p["repos"])
        if diff:
            result["diff"] = diff.render(diff.after(file_text, new_entry if p["state"] == "enabled" else {}))
        result["product"] = predicted
        module.exit_json(**result)

    if p["state"] == "enabled":
        args.append("--yes" if p["post_scripts"] == "always" else "--no-post-scripts")
    before = snapshot(module, product)
    out, _ = run_client(module, args + ids)
    after = snapshot(module, product)
    result = dict(changed=before != after, msg="%s is %s" % (product, p["state"]),
                  stdout=mask(out, diff.secrets if diff else [load_config(module).get("userToken") or ""]),
                  product=product_state(module, product))
    if diff:
        result["diff"] = diff.render(diff.after())
    module.exit_json(**result)


if __name__ == "__main__":
    main()
