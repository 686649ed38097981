"""POST /api/v1/upload/PRODUCT/REPO/PATH: the body is streamed to a temp file
in the store and moved into place only once the caller proved entitled, so a
refused or broken upload leaves nothing behind. The file is then served under
/files/."""

import hashlib
import os
import tempfile
import urllib.parse

from auth import product_access


def upload(ex, rest):
    rel = urllib.parse.unquote(rest)
    parts = [p for p in rel.split("/") if p]
    path = ex.state.store_path(rel)
    if len(parts) < 3 or path is None:
        ex.read_body()
        return ex.error(400, "expected /api/v1/upload/PRODUCT/REPO/PATH")
    os.makedirs(ex.state.store, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix=".upload-", dir=ex.state.store)
    try:
        with os.fdopen(fd, "wb") as sink:
            ex.read_body(sink)
        ok, _ = product_access(ex, parts[0], need_user=True)
        if not ok:
            return
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.replace(tmp, path)
        tmp = None
    finally:
        if tmp is not None and os.path.exists(tmp):
            os.unlink(tmp)
    ex.json_answer(201, {"path": "/files/" + "/".join(parts), "size": ex.entry["body_len"],
                         "sha256": ex.entry["sha256"] or hashlib.sha256(b"").hexdigest()})
