"""What every connection shares: the catalogue, the fault rules, the request
log and the store of files. One instance serves all listeners, so a request
that came in on any port is seen in the same log.

Each reset starts a new generation (a test's own): a request keeps the
generation it arrived in, is logged only while that is the current one, and
stops waiting (a delay, a drip) as soon as it is not, so nothing one test
left in flight reaches the next test's log or holds its server."""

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
        self._changed = threading.Condition(self._lock)  # a new generation or a new entry
        self._generation = 0
        self._held = 0  # requests of the current generation in a delay or a drip
        self._log = []
        self._log_file = open(log_path, "a", encoding="utf-8") if log_path else None
        self.reset()

    def reset(self):
        """Back to the catalogue's start: its fault rules and files, an empty log."""
        self.faults.replace(self.catalog.faults)
        with self._changed:
            self._log = []
            self._generation += 1
            self._held = 0
            self._changed.notify_all()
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

    @property
    def generation(self):
        with self._lock:
            return self._generation

    def wait_while_current(self, generation, seconds):
        """Sleeps `seconds`; True at once when a reset ends `generation` first."""
        with self._changed:
            if generation != self._generation:
                return True
            self._held += 1
            self._changed.notify_all()
            stale = self._changed.wait_for(lambda: self._generation != generation, seconds)
            if not stale:
                self._held -= 1
            return stale

    def await_held(self, count, seconds):
        """How many requests a delay or a drip holds, once `count` are held or after `seconds`."""
        with self._changed:
            self._changed.wait_for(lambda: self._held >= count, seconds)
            return self._held

    def record(self, entry, generation):
        """Control requests, and requests of an earlier generation, go to the
        log file only, so the list a test reads holds just what the client sent
        during that test."""
        line = json.dumps(entry, sort_keys=True)
        with self._changed:
            if not entry["path"].startswith("/_control/") and generation == self._generation:
                self._log.append(entry)
                self._changed.notify_all()
            if self._log_file:
                self._log_file.write(line + "\n")
                self._log_file.flush()

    def requests(self):
        with self._lock:
            return list(self._log)

    def await_requests(self, method, path_prefix, count, seconds):
        """The logged requests once `count` of them match (method None: any;
        path_prefix: the start of the path), or after `seconds` whatever there is."""
        def matching():
            return [e for e in self._log if (method is None or e["method"] == method)
                    and e["path"].startswith(path_prefix)]
        with self._changed:
            self._changed.wait_for(lambda: len(matching()) >= count, seconds)
            return matching()
