"""Test-only Ansible callback: writes the play's stats and each task's
results as JSON to $QUARN_ANSIBLE_RECORD (the console output stays Ansible's own)."""

import json
import os

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "aggregate"
    CALLBACK_NAME = "quarn_record"
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super().__init__()
        self.results = {}

    def _record(self, result, *_, **__):
        self.results[result._task.name] = result._result

    v2_runner_on_ok = v2_runner_on_failed = v2_runner_on_skipped = _record

    def v2_playbook_on_stats(self, stats):
        with open(os.environ["QUARN_ANSIBLE_RECORD"], "w") as f:
            json.dump({"stats": stats.summarize("localhost"), "results": self.results}, f)
