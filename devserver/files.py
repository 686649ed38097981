"""File answers: stored files (/download/, /files/) and the RPM repository
(/repos/), with HEAD, single ranges, validators and conditional requests, and
the fault keys that make a file answer lie (wrong lengths, cut bodies, another
version of the file)."""

import os
import urllib.parse

import ranges
import versions
from auth import product_access
from framing import COPY_BLOCK

CONTENT_TYPES = {".xml": "text/xml", ".gz": "application/gzip", ".rpm": "application/x-rpm",
                 ".txt": "text/plain", ".json": "application/json"}


def serve_stored(ex, rest):
    """A stored PRODUCT/REPO/PATH, or the one the action's `file` names instead."""
    rel = ex.action.file_alias() or urllib.parse.unquote(rest)
    parts = [p for p in rel.split("/") if p]
    if len(parts) < 3:
        return ex.error(404, "expected /PRODUCT/REPO/PATH")
    ok, _ = product_access(ex, parts[0])
    if not ok:
        return
    path = ex.state.store_path(rel)
    if path is None or not os.path.isfile(path):
        return ex.error(404, f"file {rel} not found")
    send_file(ex, path)


def serve_repo(ex, rest):
    """The same RPM repository under every product's repository."""
    parts = [urllib.parse.unquote(p) for p in rest.split("/") if p]
    if len(parts) < 2:
        return ex.error(404, "expected /repos/PRODUCT/REPO/PATH")
    ok, _ = product_access(ex, parts[0])
    if not ok:
        return
    product = ex.state.catalog.products[parts[0]]
    if ex.state.catalog.repo(product, parts[1]) is None:
        return ex.error(404, f"repository {parts[1]} not found")
    inner = parts[2:]
    if ex.state.repo_root is None or ".." in inner or "." in inner:
        return ex.error(404, "no repository content")
    path = os.path.join(ex.state.repo_root, *inner)
    if not os.path.isfile(path):
        return ex.error(404, f"{'/'.join(inner)} not found")
    send_file(ex, path)


def send_file(ex, path):
    action = ex.action
    size = os.path.getsize(path)
    ctype = CONTENT_TYPES.get(os.path.splitext(path)[1], "application/octet-stream")
    headers = [("Content-Type", ctype), ("Accept-Ranges", "bytes")]
    etag, last_modified = action.validators()
    headers += [(k, v) for k, v in (("ETag", etag), ("Last-Modified", last_modified)) if v]
    headers += versions.digest_headers(path, action.digest())
    if ex.command == "HEAD":
        announced = action.head_length(size)
        if announced is not None:
            headers.append(("Content-Length", announced))
        return ex.begin(200, headers)
    honour = action.honours_conditions()
    if honour and not versions.preconditions_hold(ex.headers, etag, last_modified):
        return ex.error(412, "precondition failed", headers[2:])
    span = None
    if not action.ignores_range() and (not honour or versions.if_range_holds(ex.headers, etag, last_modified)):
        try:
            span = ranges.resolve(ex.headers.get("Range"), size)
        except ranges.Unsatisfiable:
            return ex.error(416, f"range not satisfiable for {size} bytes",
                            [("Content-Range", f"bytes */{size}")])
    if span is None:
        start, end, status = 0, size - 1, 200
    else:
        start, end = span
        status = 206
        headers.append(("Content-Range", f"bytes {start}-{end}/{size}"))
    length = end - start + 1
    headers.append(("Content-Length", str(length)))
    send_span(ex, path, status, headers, start, length)


def send_span(ex, path, status, headers, start, length):
    """Sends `length` bytes from `start`, or fewer and then the end of the
    connection when the action cuts the body short."""
    cut = ex.action.cut(length)
    if cut is not None:
        ex.close_connection = True
    ex.begin(status, headers)
    to_send = length if cut is None else cut[0]
    with open(path, "rb") as f:
        f.seek(start)
        while to_send > 0:
            data = f.read(min(COPY_BLOCK, to_send))
            if not data:
                break
            ex.write_body(data)
            to_send -= len(data)
    if cut is not None:
        ex.drop(reset=cut[1])
