"""The control interface (/_control/) through which tests set fault rules,
make files, read the request log and reset the server between tests.

It answers loopback clients only: a test drives the server it started, and
nobody else may rewrite its behaviour. Control requests take no fault action.
"""

import ipaddress
import json

from faults import FaultError


def control(ex):
    try:
        loopback = ipaddress.ip_address(ex.client_address[0]).is_loopback
    except ValueError:
        loopback = False
    if not loopback:
        ex.close_connection = True
        return ex.error(403, "control endpoints answer loopback clients only")
    name = ex.raw_path[len("/_control/"):]
    body = ex.read_body()
    try:
        handler = ENDPOINTS.get((ex.command, name))
        if handler is not None:
            return ex.json_answer(200, handler(ex.state, body))
    except (ValueError, KeyError, TypeError, FaultError) as e:
        return ex.error(400, f"bad control request: {e}")
    ex.error(404, f"no control endpoint {ex.command} {name}")


def _reset(state, _body):
    state.reset()
    return {"ok": True}


def _faults(state, body):
    state.faults.replace(json.loads(body or b"[]"))
    return {"ok": True}


def _files(state, body):
    wanted = json.loads(body or b"{}")
    digest = state.create_file(wanted["path"], wanted["size"], wanted.get("seed", 1))
    return {"path": wanted["path"], "size": wanted["size"], "sha256": digest}


def _await(state, body):
    wanted = json.loads(body or b"{}")
    return state.await_requests(wanted.get("method"), wanted.get("path_prefix", ""), int(wanted.get("count", 1)),
                                float(wanted.get("timeout", 60)))


def _await_held(state, body):
    wanted = json.loads(body or b"{}")
    return {"held": state.await_held(int(wanted.get("count", 1)), float(wanted.get("timeout", 60)))}


ENDPOINTS = {
    ("GET", "requests"): lambda state, _body: state.requests(),
    ("GET", "ping"): lambda _state, _body: {"ok": True},
    ("POST", "reset"): _reset,
    ("POST", "faults"): _faults,
    ("POST", "files"): _files,
    ("POST", "await"): _await,
    ("POST", "await_held"): _await_held,
}
