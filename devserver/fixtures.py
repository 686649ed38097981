"""Deterministic file content for download fixtures.

The same (size, seed) pair always gives the same bytes, so a test can compute
what it expects without asking the server.
"""

import hashlib
import os
import random

BLOCK = 1 << 20


def iter_fixture_bytes(size, seed=1, block=BLOCK):
    """Yields the content of a fixture of `size` bytes in blocks."""
    rng = random.Random(int(seed))
    left = int(size)
    while left > 0:
        n = min(block, left)
        yield rng.randbytes(n)
        left -= n


def fixture_bytes(size, seed=1):
    return b"".join(iter_fixture_bytes(size, seed))


def write_fixture(path, size, seed=1):
    """Writes the fixture to `path` (parents created); returns its sha256 hex."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    digest = hashlib.sha256()
    tmp = path + ".tmp-fixture"
    with open(tmp, "wb") as f:
        for chunk in iter_fixture_bytes(size, seed):
            digest.update(chunk)
            f.write(chunk)
    os.replace(tmp, path)
    return digest.hexdigest()
