"""Parsing of a single-range "Range: bytes=..." request header."""


class Unsatisfiable(Exception):
    pass


def range_start(header):
    """The first byte a Range header asks for, or None (used for fault matching)."""
    parsed = _parse(header)
    if parsed is None or parsed[0] is None:
        return None
    return parsed[0]


def _parse(header):
    if not header:
        return None
    header = header.strip()
    if not header.startswith("bytes=") or "," in header:
        return None
    span = header[len("bytes="):].strip()
    first, sep, last = span.partition("-")
    if not sep:
        return None
    first, last = first.strip(), last.strip()
    try:
        a = int(first) if first else None
        b = int(last) if last else None
    except ValueError:
        return None
    if a is None and b is None:
        return None
    if (a is not None and a < 0) or (b is not None and b < 0):
        return None
    if a is not None and b is not None and b < a:
        return None
    return a, b


def resolve(header, size):
    """Maps a Range header onto a file of `size` bytes.

    Returns None when the header is absent or malformed (serve the whole file),
    (start, end) inclusive when satisfiable, the end clipped to the size;
    raises Unsatisfiable when the start lies at or beyond the end of the file.
    """
    parsed = _parse(header)
    if parsed is None:
        return None
    a, b = parsed
    if a is None:  # suffix form: the last b bytes
        if b == 0 or size == 0:
            raise Unsatisfiable()
        return max(0, size - b), size - 1
    if a >= size:
        raise Unsatisfiable()
    end = size - 1 if b is None else min(b, size - 1)
    return a, end
