"""Fault rules: scripted misbehaviour per method and path.

A rule is a JSON object:
  {"method": "GET",              # optional; omitted or "*" matches any method
   "path": "/api/v1/products",   # compared with the raw request path (no query)
   "match": "exact",             # "exact" (default), "prefix" or "regex" (re.search)
   "range_start": 10485760,      # optional; only requests whose Range starts there
   "actions": [503, 503, "pass"],
   "repeat_last": false}         # true: the last action stays in force for ever

Actions are consumed one per matching request, in order; a rule whose actions
are used up matches nothing any more. When several rules match, the first one
that still has actions wins. An action is one of:
  503                       shorthand for {"status": 503}
  "pass"                    the normal answer
  "drop"                    shorthand for {"drop": true}
  {...}                     an object with any of the keys below

Object keys:
  delay: seconds            sleep first (alone: then the normal answer)
  drop: true                close the connection without answering
  status: N                 answer with N; a status of 200-299 without body/json
                            gives the normal answer (with the other keys applied)
  body: "text"              answer body (default for status >= 400: the JSON error)
  json: value               answer body as JSON
  content_type: "..."       Content-Type of body/json answers
  headers: {..} | [[k, v]]  extra response headers (also on normal answers)
  client_messages: [..]     X-Client-Message headers, in order (also on normal answers)
  body_encoding: "latin-1"  body/repeat texts become bytes one character each (U+0000-U+00FF),
                            for bodies that are not UTF-8 (default "utf-8")
  repeat: {head, unit, tail, count}
                            answer body (default status 200): head, unit `count` times, tail;
                            without count the body never ends (sent chunked)
  drip: R                   send the body (any answer, files too) at R bytes per second
  huge_header: N            one extra header "X-Huge" with a value of N bytes (also on normal answers)
Download/file answers also honour:
  drop_after: K             send K body bytes, then reset the connection
  short_body: K             send K body bytes, then close the connection cleanly
  ignore_range: true        answer 200 with the whole file to a ranged request
  no_content_length: true   HEAD: leave out Content-Length
  content_length: N         HEAD: announce N as Content-Length
  file: "P/R/PATH"          serve this stored file in place of the one the path names
  etag: "\"va\""            ETag of the answer (W/"..." for a weak one); conditionals are judged by it
  last_modified: "date"     Last-Modified of the answer, compared as sent
  ignore_conditions: true   serve ranges whatever If-Range, If-Match, If-Unmodified-Since say
  digest: {field, algorithm, wrong}
                            state the file's digest: field "Repr-Digest" (default) or "Digest",
                            algorithm "sha-256" (default) or "sha-512", wrong: true for a wrong value
A file that changes between answers: a rule whose first actions carry one
etag (or last_modified) and whose later ones serve another stored `file` with
another; see versions.py for the conditional requests.
"""

import re
import threading


class FaultError(ValueError):
    pass


def _normalise_action(a):
    if isinstance(a, bool):
        raise FaultError(f"bad action {a!r}")
    if isinstance(a, int):
        return {"status": a}
    if a == "pass":
        return {}
    if a == "drop":
        return {"drop": True}
    if isinstance(a, dict):
        return dict(a)
    raise FaultError(f"bad action {a!r}")


class Rule:
    def __init__(self, definition):
        if not isinstance(definition, dict) or "path" not in definition:
            raise FaultError(f"a rule needs a path: {definition!r}")
        self.definition = definition
        self.method = (definition.get("method") or "*").upper()
        self.path = definition["path"]
        self.match = definition.get("match", "exact")
        if self.match not in ("exact", "prefix", "regex"):
            raise FaultError(f"bad match {self.match!r}")
        self.regex = re.compile(self.path) if self.match == "regex" else None
        self.range_start = definition.get("range_start")
        actions = definition.get("actions")
        if not isinstance(actions, list) or not actions:
            raise FaultError(f"a rule needs a non-empty list of actions: {definition!r}")
        self.actions = [_normalise_action(a) for a in actions]
        self.repeat_last = bool(definition.get("repeat_last", False))
        self.used = 0

    def matches(self, method, path, range_start):
        if self.method != "*" and self.method != method:
            return False
        if self.range_start is not None and self.range_start != range_start:
            return False
        if self.match == "exact":
            return path == self.path
        if self.match == "prefix":
            return path.startswith(self.path)
        return self.regex.search(path) is not None

    def exhausted(self):
        return self.used >= len(self.actions) and not self.repeat_last

    def take(self):
        idx = min(self.used, len(self.actions) - 1)
        self.used += 1
        return self.actions[idx]


class FaultTable:
    def __init__(self):
        self._lock = threading.Lock()
        self._rules = []

    @staticmethod
    def parse(entries):
        if not isinstance(entries, list):
            raise FaultError("fault rules must be a JSON list")
        return [Rule(s) for s in entries]

    def replace(self, entries):
        rules = self.parse(entries)
        with self._lock:
            self._rules = rules

    def take(self, method, path, range_start):
        """Returns (action dict, rule index) or (None, None)."""
        with self._lock:
            for i, rule in enumerate(self._rules):
                if not rule.exhausted() and rule.matches(method, path, range_start):
                    return rule.take(), i
        return None, None


def kind_of(action):
    """'drop', 'answer' or 'pass' for a normalised action (None is 'pass')."""
    if not action:
        return "pass"
    if action.get("drop"):
        return "drop"
    if "repeat" in action:
        return "answer"
    status = action.get("status")
    if status is not None and (not 200 <= int(status) < 300 or "body" in action or "json" in action):
        return "answer"
    return "pass"


def encoder(action):
    """Turns the texts of an action into bytes: UTF-8, or latin-1 for raw bytes."""
    encoding = action.get("body_encoding", "utf-8")
    if encoding not in ("utf-8", "latin-1"):
        raise FaultError(f"bad body_encoding {encoding!r}")
    return lambda text: text.encode(encoding)


REPEAT_BLOCK = 64 * 1024


def repeated_body(repeat, encode):
    """(length, pieces) of a `repeat` body; length is None when it never ends."""
    head, unit, tail = (encode(repeat.get(k, "")) for k in ("head", "unit", "tail"))
    if not unit:
        raise FaultError("repeat needs a non-empty unit")
    count = repeat.get("count")
    per_block = max(1, REPEAT_BLOCK // len(unit))
    block = unit * per_block

    def pieces():
        yield head
        if count is None:
            while True:
                yield block
        left = int(count)
        while left > 0:
            n = min(left, per_block)
            yield block if n == per_block else unit * n
            left -= n
        yield tail

    length = None if count is None else len(head) + len(unit) * int(count) + len(tail)
    return length, pieces()


class Action:
    """The action taken for one request, read only through these members so that
    every key the handlers honour is spelled here, beside the table above.
    An empty action is the normal answer."""

    def __init__(self, fields=None):
        self.fields = fields or {}

    def kind(self):
        return kind_of(self.fields)

    def resets(self):
        """A drop that resets the connection rather than closing it."""
        return bool(self.fields.get("reset"))

    def extra_headers(self):
        """The headers every answer to this request carries, in the order sent."""
        pairs = self.fields.get("headers") or []
        if isinstance(pairs, dict):
            pairs = list(pairs.items())
        out = [(str(k), str(v)) for k, v in pairs]
        out += [("X-Client-Message", str(m)) for m in self.fields.get("client_messages", [])]
        if self.fields.get("huge_header"):
            out.append(("X-Huge", "h" * int(self.fields["huge_header"])))
        return out

    def delay(self):
        return float(self.fields["delay"]) if self.fields.get("delay") else 0

    def drip_rate(self):
        """Body bytes per second; 0 sends at once."""
        return float(self.fields.get("drip") or 0)

    # --- the answer given in place of the normal one ----------------------------

    def status(self):
        return int(self.fields.get("status", 200))

    def encoder(self):
        return encoder(self.fields)

    def content_type(self, default="text/plain; charset=utf-8"):
        return self.fields.get("content_type", default)

    def body(self):
        """("repeat" | "json" | "body", value), or None for the default body."""
        for key in ("repeat", "json", "body"):
            if key in self.fields:
                return key, self.fields[key]
        return None

    # --- file answers -----------------------------------------------------------

    def file_alias(self):
        return self.fields.get("file")

    def validators(self):
        """(ETag, Last-Modified) the answer states; None where not set."""
        return self.fields.get("etag"), self.fields.get("last_modified")

    def digest(self):
        return self.fields.get("digest")

    def honours_conditions(self):
        return not self.fields.get("ignore_conditions")

    def ignores_range(self):
        return bool(self.fields.get("ignore_range"))

    def head_length(self, size):
        """The Content-Length text a HEAD answer announces, or None for none."""
        if self.fields.get("no_content_length"):
            return None
        return str(self.fields.get("content_length", size))

    def cut(self, length):
        """(bytes sent, reset) when the body is cut short, else None."""
        limit = None
        for key in ("drop_after", "short_body"):
            if key in self.fields:
                limit = min(int(self.fields[key]), length)
        return None if limit is None else (limit, "drop_after" in self.fields)
