#!/usr/bin/env python3
"""Lays out the ulvar.quarn collection from the role in roles/quarn, for
`ansible-galaxy collection build`:

    ansible/build-collection.py OUT
    ansible-galaxy collection build OUT --output-path DIST

The role keeps the only copy of the modules; here they become
plugins/modules and plugins/module_utils, their imports of our module_utils
spelled as a collection's, and the role goes in without them."""

import os
import re
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROLE = os.path.join(HERE, "roles", "quarn")
UTILS_IMPORT = re.compile(r"\bansible\.module_utils(\.quarn_\w+| import quarn_)")
ROLE_PARTS = ("defaults", "handlers", "meta", "tasks", "vars", "README.md")


def collection_python(text):
    return UTILS_IMPORT.sub(lambda m: "ansible_collections.ulvar.quarn.plugins.module_utils" + m.group(1), text)


def copy_python(src_dir, dst_dir):
    os.makedirs(dst_dir)
    for name in sorted(os.listdir(src_dir)):
        if name.endswith(".py"):
            with open(os.path.join(src_dir, name)) as f:
                text = f.read()
            with open(os.path.join(dst_dir, name), "w") as f:
                f.write(collection_python(text))


def build(out):
    if os.path.exists(out):
        sys.exit("build-collection.py: %s exists" % out)
    copy_python(os.path.join(ROLE, "library"), os.path.join(out, "plugins", "modules"))
    copy_python(os.path.join(ROLE, "module_utils"), os.path.join(out, "plugins", "module_utils"))
    role = os.path.join(out, "roles", "quarn")
    for part in ROLE_PARTS:
        src = os.path.join(ROLE, part)
        (shutil.copytree if os.path.isdir(src) else shutil.copy)(src, os.path.join(role, part))
    # The role installs the state reader as its facts script.
    os.makedirs(os.path.join(role, "module_utils"))
    shutil.copy(os.path.join(ROLE, "module_utils", "quarn_state.py"), os.path.join(role, "module_utils"))
    os.makedirs(os.path.join(out, "meta"))
    with open(os.path.join(out, "meta", "runtime.yml"), "w") as f:
        f.write("---\nrequires_ansible: \">=2.14\"\n")
    shutil.copy(os.path.join(HERE, "galaxy.yml"), out)
    shutil.copy(os.path.join(ROLE, "README.md"), out)
    shutil.copy(os.path.join(HERE, "..", "LICENSE"), out)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: build-collection.py OUT")
    build(sys.argv[1])
