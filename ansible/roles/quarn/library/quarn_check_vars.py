#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright ULVAR. All rights reserved.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r"""
---
module: quarn_check_vars
short_description: The quarn role's guard rails, checked before the host is touched
description:
  - Fails for a variable named like the role's (C(quarn_*)) that the role does not define,
    naming the closest defined name, since a mistyped name is otherwise silently ignored
    (C(quarn_prodcuts) with purge would disable every product).
  - Fails for a product ID named twice in I(products), and for a purge that would keep no
    product unless I(allow_empty) says so.
  - Changes nothing; the role runs it first.
author:
  - ULVAR Quarn Team (@ulvar)
attributes:
  check_mode:
    support: full
    description: Reads only.
  diff_mode:
    support: none
    description: Changes nothing.
options:
  given:
    description: The names of the C(quarn_*) variables the play sets.
    type: list
    elements: str
    required: true
  known:
    description: The names the role defines.
    type: list
    elements: str
    required: true
  products:
    description: The role's I(quarn_products) (IDs, or mappings with C(id)).
    type: list
    elements: raw
    default: []
  purge:
    description: Whether the play purges.
    type: bool
    default: false
  allow_empty:
    description: A purge may keep no product.
    type: bool
    default: false
seealso:
  - module: quarn_purge
"""

EXAMPLES = r"""
- name: Check the role's variables
  quarn_check_vars:
    given: "{{ lookup('ansible.builtin.varnames', '^quarn_.+', wantlist=True) }}"
    known: [quarn_products, quarn_purge]
    products: "{{ quarn_products }}"
"""

RETURN = r"""
msg:
  description: What was found wrong, or that nothing was.
  returned: always
  type: str
"""

import difflib

from ansible.module_utils.basic import AnsibleModule


def unknown_names(given, known):
    out = []
    for name in sorted(set(given) - set(known)):
        close = difflib.get_close_matches(name, known, n=1, cutoff=0.6)
        out.append("unknown variable %s%s" % (name, ": did you mean %s?" % close[0] if close else
                                              " (the role defines no such variable)"))
    return out


def product_id(item):
    return item.get("id") if isinstance(item, dict) else item


def kept(item):
    return not isinstance(item, dict) or item.get("state", "enabled") == "enabled"


def product_problems(products, purge, allow_empty):
    out = []
    ids = [product_id(item) for item in products]
    twice = sorted(set(i for i in ids if ids.count(i) > 1))
    if twice:
        out.append("quarn_products names %s more than once" % ", ".join(twice))
    if purge and not allow_empty and not [item for item in products if kept(item)]:
        out.append("quarn_purge with no product to keep would disable every product on the host; "
                   "set quarn_purge_allow_empty: true if that is meant")
    return out


def main():
    module = AnsibleModule(
        argument_spec=dict(
            given=dict(type="list", elements="str", required=True),
            known=dict(type="list", elements="str", required=True),
            products=dict(type="list", elements="raw", default=[]),
            purge=dict(type="bool", default=False),
            allow_empty=dict(type="bool", default=False),
        ),
        supports_check_mode=True,
    )
    p = module.params
    problems = unknown_names(p["given"], p["known"]) + product_problems(p["products"], p["purge"], p["allow_empty"])
    if problems:
        module.fail_json(msg="; ".join(problems))
    module.exit_json(changed=False, msg="the role's variables are sound")


if __name__ == "__main__":
    main()
