"""Versions of a served file: its validators (ETag, Last-Modified), the
conditional request headers that refer to them, and the digest of the whole
file that an answer may state.

A file "changes" between answers when a fault rule serves another stored file
(`file`) with other validators from some answer on; see faults.py.
"""

import base64
import hashlib
import os

DIGEST_FIELDS = ("Repr-Digest", "Digest")
ALGORITHMS = {"sha-256": hashlib.sha256, "sha-512": hashlib.sha512}
BLOCK = 1 << 20

_digest_cache = {}


def _file_digest(path, algorithm):
    st = os.stat(path)
    key = (path, st.st_mtime_ns, st.st_size, algorithm)
    if key not in _digest_cache:
        h = ALGORITHMS[algorithm]()
        with open(path, "rb") as f:
            while block := f.read(BLOCK):
                h.update(block)
        _digest_cache[key] = h.digest()
    return _digest_cache[key]


def digest_headers(path, wanted):
    """The digest header a `digest` fault key asks for: {"field": "Repr-Digest" |
    "Digest", "algorithm": "sha-256" | "sha-512", "wrong": bool}; none without it."""
    if not wanted:
        return []
    field = wanted.get("field", "Repr-Digest")
    algorithm = wanted.get("algorithm", "sha-256")
    if field not in DIGEST_FIELDS or algorithm not in ALGORITHMS:
        raise ValueError(f"bad digest {wanted!r}")
    value = _file_digest(path, algorithm)
    if wanted.get("wrong"):
        value = bytes([value[0] ^ 1]) + value[1:]
    b64 = base64.b64encode(value).decode()
    if field == "Repr-Digest":
        return [(field, f"{algorithm}=:{b64}:")]
    return [(field, f"{algorithm.upper()}={b64}")]


def _etags(header):
    return [t.strip() for t in header.split(",") if t.strip()]


def preconditions_hold(headers, etag, last_modified):
    """If-Match (strong comparison) and If-Unmodified-Since (the date as sent)."""
    if_match = headers.get("If-Match")
    if if_match is not None:
        tags = _etags(if_match)
        if "*" not in tags and (not etag or etag.startswith("W/") or etag not in tags):
            return False
    since = headers.get("If-Unmodified-Since")
    if if_match is None and since is not None and last_modified and since.strip() != last_modified:
        return False
    return True


def if_range_holds(headers, etag, last_modified):
    """Whether a Range may be served: no If-Range, or one naming this version."""
    value = headers.get("If-Range")
    if value is None:
        return True
    value = value.strip()
    if value.startswith('"') or value.startswith("W/"):
        return bool(etag) and not etag.startswith("W/") and value == etag
    return bool(last_modified) and value == last_modified
