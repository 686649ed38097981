#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright ULVAR. All rights reserved.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r"""
---
module: quarn_sysconfig
short_description: Keep the quarn refresh timer's proxy, CA and metrics settings, checked against the service first
description:
  - Keeps one marked block in C(/etc/sysconfig/quarn), the environment of the weekly refresh
    timer; the rest of the file stays as it is. The file is owner-only (0600).
  - Before new proxy, no-proxy or CA settings are written, the client makes one request to the
    service with them (C(quarn list)); when it fails, nothing is written and the task fails with
    the client's message. A proxy URL's scheme and the CA file's existence are checked before that.
    A host that stores no server yet cannot be asked; the module then writes nothing and returns
    I(deferred), to be called again after the login.
  - With I(state=absent), removes the block; the file itself goes only when the quarn package is
    not installed (it is the package's configuration file).
  - A proxy's password is masked in every message and diff.
author:
  - ULVAR Quarn Team (@ulvar)
requirements:
  - the quarn client on the host, for the request before a change of the network settings
  - runs as root
attributes:
  check_mode:
    support: full
    description: Makes the same request to the service; writes nothing.
  diff_mode:
    support: full
    description: The file before and after, the proxy's password masked.
options:
  state:
    description: Whether the block is there (C(present)) or not (C(absent)).
    type: str
    choices: [present, absent]
    default: present
  proxy:
    description: Proxy URL (C(HTTPS_PROXY) and C(HTTP_PROXY)); may carry C(user:password@).
    type: str
  no_proxy:
    description: Hosts reached without the proxy (C(NO_PROXY)).
    type: str
  ca_file:
    description: CA bundle used in place of the system's trusted roots (C(SSL_CERT_FILE)).
    type: str
  textfile_dir:
    description: Folder of node_exporter's textfile collector, where the client writes C(quarn.prom)
      (C(QUARN_TEXTFILE_DIR)).
    type: str
  probe:
    description: Ask the service with the new network settings before writing them.
    type: bool
    default: true
  binary:
    description: The quarn client to run (a name looked up in PATH, or a path).
    type: str
    default: quarn
seealso:
  - module: quarn_login
  - module: quarn_info
"""

EXAMPLES = r"""
- name: Send the refresh timer through a proxy
  quarn_sysconfig:
    proxy: http://proxy.example.com:3128
    no_proxy: localhost,.example.com
"""

RETURN = r"""
msg:
  description: What was done.
  returned: always
  type: str
deferred:
  description: Nothing was written because the host stores no server to ask yet.
  returned: always
  type: bool
removed:
  description: The files removed by I(state=absent).
  returned: when I(state=absent)
  type: list
  elements: str
"""

import errno
import os
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.quarn_host import (CLIENT_ARGS, client_binary, client_error, load_config, mask, network_env,
                                             run_client)

PATH = "/etc/sysconfig/quarn"
BEGIN = "# BEGIN quarn settings managed by Ansible"
END = "# END quarn settings managed by Ansible"
# The settings that decide how the client reaches the service.
NETWORK = ("HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY", "SSL_CERT_FILE")


def quoted(value):
    """Double-quoted, with what systemd would expand escaped, so a password is taken as it is."""
    for char in ("\\", '"', "$", "`"):
        value = value.replace(char, "\\" + char)
    return '"%s"' % value


def wanted(params):
    proxy = params.get("proxy") or ""
    pairs = [("HTTPS_PROXY", proxy), ("HTTP_PROXY", proxy), ("NO_PROXY", params.get("no_proxy") or ""),
             ("SSL_CERT_FILE", params.get("ca_file") or ""), ("QUARN_TEXTFILE_DIR", params.get("textfile_dir") or "")]
    return [(name, value) for name, value in pairs if value]


def split(text):
    """The file's lines before the block, the block's lines, and the lines after it."""
    lines = text.splitlines(True)
    try:
        start = lines.index(BEGIN + "\n")
        end = lines.index(END + "\n", start) if END + "\n" in lines[start:] else lines.index(END, start)
    except ValueError:
        return lines, [], []
    return lines[:start], lines[start + 1:end], lines[end + 1:]


def with_block(text, settings):
    head, _, tail = split(text)
    if not settings:
        return "".join(head + tail)
    if head and not head[-1].endswith("\n"):
        head[-1] += "\n"
    block = [BEGIN + "\n"] + ["%s=%s\n" % (name, quoted(value)) for name, value in settings] + [END + "\n"]
    return "".join(head + block + tail)


def network_lines(text):
    return [line for line in split(text)[1] if line.split("=", 1)[0] in NETWORK]


def read(module):
    try:
        with open(PATH) as f:
            return f.read()
    except IOError as e:
        if e.errno == errno.ENOENT:
            return None
        module.fail_json(msg="cannot read %s: %s" % (PATH, e.strerror))


def write(module, text):
    """The whole file replaced at once, owner-only."""
    folder = os.path.dirname(PATH)
    if not os.path.isdir(folder):
        os.makedirs(folder, 0o755)
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".quarn.")
    try:
        with os.fdopen(fd, "w") as f:
            f.write(text)
        os.chmod(tmp, 0o600)
        os.rename(tmp, PATH)
    except OSError as e:
        os.unlink(tmp)
        module.fail_json(msg="cannot write %s: %s" % (PATH, e.strerror))


def probe(module):
    """One request with the new settings, through the client; None when the host cannot ask yet."""
    if not load_config(module).get("server"):
        return None
    rc, out, err = run_client(module, ["list"], check_rc=False)
    if rc != 0:
        module.fail_json(msg="the service cannot be reached with the new network settings, %s is left as it "
                         "was: %s" % (PATH, mask(client_error(rc, out, err))))
    return True


def package_installed(module):
    rpm = module.get_bin_path("rpm")
    return bool(rpm) and module.run_command([rpm, "-q", "--quiet", "quarn"])[0] == 0


def diff(before, after):
    return dict(before_header=PATH, after_header=PATH, before=mask(before or ""), after=mask(after or ""))


def present(module, before):
    settings = wanted(module.params)
    after = with_block(before or "", settings)
    if before is None and not settings:
        module.exit_json(changed=False, deferred=False, msg="no settings to keep")
    mode_ok = before is None or os.stat(PATH).st_mode & 0o777 == 0o600
    if after == before and mode_ok:
        module.exit_json(changed=False, deferred=False, msg="%s holds the settings" % PATH)
    network_env(module)  # the scheme and the CA file, before any request
    if network_lines(before or "") != network_lines(after) and module.params["probe"]:
        if client_binary(module, required=False) is None or probe(module) is None:
            if module.check_mode:
                module.warn("the host cannot ask the service before the login: the new network settings are "
                            "not checked")
                module.exit_json(changed=True, deferred=False, msg="check mode: would update %s" % PATH,
                                 diff=diff(before, after))
            module.exit_json(changed=False, deferred=True,
                             msg="the host cannot ask the service yet: %s is written after the login" % PATH)
    if not module.check_mode:
        write(module, after)
    module.exit_json(changed=True, deferred=False, msg="%s updated" % PATH, diff=diff(before, after))


def absent(module, before):
    removed = []
    installed = package_installed(module)
    after = None if before is None or not installed else with_block(before, [])
    for path, gone in ((PATH, before is not None and after is None), (PATH + ".rpmsave", True)):
        if gone and os.path.lexists(path):
            removed.append(path)
    changed = bool(removed) or after != before
    if changed and not module.check_mode:
        if after is not None and after != before:
            write(module, after)
        for path in removed:
            os.unlink(path)
    module.exit_json(changed=changed, deferred=False, removed=removed, msg="the role's settings are removed",
                     diff=diff(before, after))


def main():
    module = AnsibleModule(
        argument_spec=dict(
            state=dict(type="str", choices=["present", "absent"], default="present"),
            textfile_dir=dict(type="str"),
            probe=dict(type="bool", default=True),
            **CLIENT_ARGS
        ),
        supports_check_mode=True,
    )
    before = read(module)
    if module.params["state"] == "absent":
        absent(module, before)
    present(module, before)


if __name__ == "__main__":
    main()
