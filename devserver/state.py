"""What every connection shares: the catalogue, the fault rules, the request
log and the store of files. One instance serves all listeners, so a request
that came in on any port is seen in the same log."""

import json
import os
import shutil
import threading

import fixtures
from faults import FaultTable


class State:
    def __init__(self, catalog, data_dir, repo_root, log_path):
        self.catalog = catalog
        self.data_dir = data_dir
        self.store = os.path.join(data_dir, "store")
        self.repo_root = repo_root
        self.faults = FaultTable()
        self._lock = threading.Lock()
        self._log = []
        self._log_file = open(log_path, "a", encoding="utf-8") if log_path else None
        self.reset()

    def reset(self):
        """Back to the catalogue's start: its fault rules and files, an empty log."""
        self.faults.replace(self.catalog.faults)
        with self._lock:
            self._log = []
        shutil.rmtree(self.store, ignore_errors=True)
        os.makedirs(self.store, exist_ok=True)
        for f in self.catalog.files:
            self.create_file(f["path"], f["size"], f.get("seed", 1))

    def store_path(self, rel):
        """Maps a product/repo/path text onto the store, refusing escapes."""
        parts = [p for p in rel.split("/") if p not in ("", ".")]
        if not parts or ".." in parts:
            return None
        return os.path.join(self.store, *parts)

    def create_file(self, rel, size, seed):
        path = self.store_path(rel)
        if path is None or int(size) < 0:
            raise ValueError(f"bad fixture path or size: {rel!r} {size!r}")
        return fixtures.write_fixture(path, int(size), seed)

    def record(self, entry):
        """Control requests go to the log file only, so the list a test reads
        holds just what the client sent."""
        line = json.dumps(entry, sort_keys=True)
        with self._lock:
            if not entry["path"].startswith("/_control/"):
                self._log.append(entry)
            if self._log_file:
                self._log_file.write(line + "\n")
                self._log_file.flush()

    def requests(self):
        with self._lock:
            return list(self._log)
