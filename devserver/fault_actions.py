"""Playing the action a fault rule gives a request, before or in place of the
normal answer. What an action says is read through faults.Action; the keys that
only shape a file answer are read where that answer is made (files.py)."""

import json

from faults import repeated_body


def play(ex, action, route):
    """Drops, delays or answers as the action says; otherwise `route` answers
    normally, with the action's headers and pacing applied."""
    ex.action = action
    kind = action.kind()
    if kind == "drop":
        ex.drop(reset=action.resets())
    ex.extra_headers.extend(action.extra_headers())
    delay = action.delay()
    if delay:
        ex.pause(delay)
    if kind == "answer":
        ex.read_body()
        fault_answer(ex, action)
        return
    route(ex)


def fault_answer(ex, action):
    """The answer a fault gives in place of the normal one."""
    status = action.status()
    encode = action.encoder()
    body = action.body()
    if body is None:
        if status >= 400:
            ex.error(status, f"fault injected for {ex.raw_path}")
        else:
            ex.answer(status, b"")
        return
    key, value = body
    if key == "repeat":
        length, pieces = repeated_body(value, encode)
        ex.send_stream(status, action.content_type(), length, pieces)
    elif key == "json":
        ex.answer(status, json.dumps(value), action.content_type("application/json"))
    else:
        ex.answer(status, encode(value), action.content_type())
