#!/usr/bin/python3
# -*- coding: utf-8 -*-
# What the quarn client keeps on a host, read without Ansible: the modules
# import it, and the role installs it as /etc/ansible/facts.d/quarn.fact,
# where it prints ansible_local.quarn (never the token).

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import calendar
import errno
import json
import os
import time

try:
    import yaml
except ImportError:
    yaml = None

CONFIG_PATH = "/root/.quarn/client.yaml"
STATUS_PATH = "/var/lib/quarn/status.json"
STATUS_VERSION = 1
REPOS_DIR = "/etc/yum.repos.d"
# Beyond any sane record: a status file larger than this is read as unknown.
STATUS_MAX_BYTES = 1 << 20


def repo_file(product_id):
    return os.path.join(REPOS_DIR, "quarn-%s.repo" % product_id)


def enabled_products(config):
    enabled = config.get("enabled")
    return enabled if isinstance(enabled, dict) else {}


def _timestamp(text):
    """Seconds since the epoch of an RFC 3339 UTC time ("...Z"), or None."""
    if not isinstance(text, str):
        return None
    try:
        return calendar.timegm(time.strptime(text, "%Y-%m-%dT%H:%M:%SZ"))
    except ValueError:
        return None


def read_status(path=STATUS_PATH):
    """The client's status record as a dict, or None when there is none we
    can trust: missing, unreadable, not JSON, or of another version."""
    try:
        with open(path, "rb") as f:
            data = f.read(STATUS_MAX_BYTES + 1)
        doc = json.loads(data.decode("utf-8")) if len(data) <= STATUS_MAX_BYTES else None
    except (IOError, OSError, ValueError):
        return None
    if not isinstance(doc, dict) or doc.get("version") != STATUS_VERSION:
        return None
    return doc


def _member(doc, name):
    value = doc.get(name)
    return value if isinstance(value, dict) else {}


def failing_products(status):
    out = []
    for product, entry in sorted(_member(status, "products").items()):
        if isinstance(entry, dict) and entry.get("result") == "failed":
            out.append(dict(id=product, **{"class": entry.get("class") or "",
                                            "message": entry.get("message") or ""}))
    return out


def health(status, now=None):
    """What the status record says of the last refresh. `known` is false when
    there is no record to go by: such a host is never taken as healthy."""
    if status is None:
        return dict(known=False, last_refresh_attempt=None, last_refresh_success=None, refresh_ok=None,
                    age_seconds=None, failing_products=[])
    refresh = _member(status, "refresh")
    success = refresh.get("last_success")
    seconds = _timestamp(success)
    now = time.time() if now is None else now
    result = refresh.get("result")
    return dict(known=True, last_refresh_attempt=refresh.get("last_attempt_end") or refresh.get("last_attempt_start"),
                last_refresh_success=success if seconds is not None else None,
                refresh_ok=None if result is None else result == "ok",
                age_seconds=None if seconds is None else max(0, int(now - seconds)),
                failing_products=failing_products(status))


def lost_products(status):
    """Recorded products the service no longer knows (their last refresh got a 404)."""
    return [p["id"] for p in failing_products(status or {}) if p["class"] == "not_found"]


def problems(status, max_age, now=None):
    """Why a host is not healthy, one text each; empty when it is.
    A failed refresh whose every failing product has been disabled since
    (the last command a successful disable) no longer counts."""
    h = health(status, now)
    if not h["known"]:
        return ["health unknown: no readable status record in %s" % STATUS_PATH]
    out = []
    failing = ", ".join("%s (%s)" % (p["id"], p["class"]) for p in h["failing_products"])
    last = _member(status, "last_command")
    settled = not failing and last.get("name") == "disable" and last.get("result") == "ok"
    if h["refresh_ok"] is False and not settled:
        out.append("the last refresh failed" + (": " + failing if failing else ""))
    elif failing:
        out.append("failing products: " + failing)
    if h["age_seconds"] is None:
        out.append("no refresh has succeeded yet")
    elif h["age_seconds"] > max_age:
        out.append("the last successful refresh (%s) is older than %d seconds" % (h["last_refresh_success"], max_age))
    return out


def load_config(path=CONFIG_PATH):
    """client.yaml as a dict; {} when there is none. Raises IOError/OSError
    and yaml.YAMLError for the modules to report."""
    try:
        with open(path, "rb") as f:
            doc = yaml.safe_load(f)
    except (IOError, OSError) as e:
        if e.errno == errno.ENOENT:
            return {}
        raise
    return doc if isinstance(doc, dict) else {}


def facts():
    """ansible_local.quarn: the server, the user, the recorded products and the health; never the token."""
    out = dict(server="", user="", products=[])
    try:
        config = load_config() if yaml is not None else {}
        if yaml is None:
            out["error"] = "PyYAML is missing: client.yaml not read"
    except Exception as e:  # a fact script prints what it can, whatever went wrong
        config = {}
        out["error"] = "cannot read %s: %s" % (CONFIG_PATH, e)
    out["server"] = config.get("server") or ""
    out["user"] = config.get("userName") or ""
    out["products"] = sorted(enabled_products(config))
    out["health"] = health(read_status())
    return out


if __name__ == "__main__":
    print(json.dumps(facts(), sort_keys=True))
