#!/usr/bin/env python3
"""check-manpage.py ROOT README: quarn(8) installed below ROOT renders without
groff warnings and documents what the installed binary's own help lists
(every command and alias, every flag and its QUARN_ variable), the sections a
manual needs, a NAME line that apropos finds, and the README's "Limits"
section word for word."""

import gzip
import os
import re
import subprocess
import sys

root, readme = sys.argv[1], sys.argv[2]
binary = os.path.join(root, "usr/bin/quarn")
page = os.path.join(root, "usr/share/man/man8/quarn.8")
if not os.path.exists(page) and os.path.exists(page + ".gz"):
    page += ".gz"
failures = []


def run(cmd, env=None):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env={**os.environ, **(env or {})})


# Renders with no warning at all, from groff and from man.
source = gzip.open(page, "rt").read() if page.endswith(".gz") else open(page).read()
lint = subprocess.run(["groff", "-man", "-ww", "-z"], input=source, text=True,
                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
if lint.stdout or lint.returncode:
    failures.append("groff -man -ww -z: " + lint.stdout)
man = run(["man", "-l", "--warnings", page], {"MANWIDTH": "80"})
if man.stderr or man.returncode:
    failures.append("man -l --warnings: " + man.stderr)
# Wide, so that no word is broken across lines.
text = run(["man", "-l", page], {"MANWIDTH": "1000", "MAN_KEEP_FORMATTING": ""}).stdout


def section(name):
    m = re.search(rf"^{name}\n(.*?)(?=^[A-Z][A-Z ]+\n|\Z)", text, re.M | re.S)
    return m.group(1) if m else ""


for name in ("NAME", "SYNOPSIS", "DESCRIPTION", "GLOBAL OPTIONS", "COMMANDS", "ENVIRONMENT", "FILES",
             "EXIT STATUS", "LIMITS", "EXAMPLES"):
    if not section(name).strip():
        failures.append(f"no {name} section")


# Section 8, an administrator's tool; the whatis line that mandb indexes (and
# apropos searches) says what the client does.
if not re.search(r'^\.TH QUARN 8 ', source, re.M):
    failures.append("not in section 8")
whatis = run(["lexgrog", page]).stdout
if not re.search(r"\bquarn - .*\brepository\b", whatis):
    failures.append(f"apropos repository would not find it: {whatis.strip()}")

# What an administrator looks for beside the help: the IDs disable takes,
# the lock file, credentials kept out of a download's command line.
synopsis = re.search(r"^   disable\n\s+(.*)$", section("COMMANDS"), re.M)
if not synopsis or "PRODUCT_ID" not in synopsis.group(1):
    failures.append("disable's synopsis names no product IDs")
if "/root/.quarn/client.yaml.lock" not in section("FILES"):
    failures.append("FILES does not name the lock file")
download = re.search(r"^   download\n(.*?)(?=^   \S|\Z)", section("COMMANDS"), re.M | re.S)
if not download or not re.search(r"QUARN_URL=\S*\{user\}:\{token\}@\S* quarn download", download.group(1)):
    failures.append("download shows no environment form of the credentials")


def help_of(*words):
    return run([binary, *words, "--help"]).stdout


def listed(help_text, heading):
    """The entries under a heading of help output ("Flags:", "Available Commands:")."""
    m = re.search(rf"^{heading}\n((?:  .*\n)+)", help_text, re.M)
    return m.group(1).splitlines() if m else []


# Commands: those the root lists, plus the hidden and the deprecated one.
commands = [line.split()[0] for line in listed(help_of(), "Available Commands:")] + ["noauth-login", "dnf"]
commands_text = section("COMMANDS")
for cmd in commands:
    if not re.search(rf"^   {re.escape(cmd)}$", commands_text, re.M):
        failures.append(f"command {cmd} has no subsection")
    h = help_of(cmd)
    aliases = re.search(r"^Aliases:\n  (.*)$", h, re.M)
    for alias in (aliases.group(1).split(", ")[1:] if aliases else []):
        if not re.search(rf"Alias(?:es)?: .*\b{re.escape(alias)}\b", commands_text):
            failures.append(f"alias {alias} of {cmd} missing")
    for line in listed(h, "Flags:") + listed(h, "Global Flags:"):
        m = re.match(r"\s+(?:-(\w), )?--([\w-]+)(?: (\w+))?\s+(.*)", line)
        short, name, usage = m.group(1), m.group(2), m.group(4)
        item = (f"-{short}, --{name}" if short else f"--{name}") + (f" {m.group(3)}" if m.group(3) else "")
        if item not in text:
            failures.append(f"flag {item} of {cmd} missing")
        # (The help flag's text names each command; the manual has it once.)
        if name != "help" and usage.split(" (default")[0] not in " ".join(text.split()):
            failures.append(f"help text of --{name} missing: {usage}")
        if name not in ("help", "version"):
            env = "QUARN_" + name.upper().replace("-", "_")
            if not re.search(rf"^       {env}$", section("ENVIRONMENT"), re.M):
                failures.append(f"{env} missing from ENVIRONMENT")

# The limits are the README's, word for word.
md = open(readme).read()
limits = re.search(r"^## Limits\n(.*?)(?=^## |\Z)", md, re.M | re.S).group(1)
words = lambda s: " ".join(s.replace("`", "").replace("\n- ", "\n").replace("•", "").split())
if words(limits) != words(section("LIMITS")):
    failures.append(f"LIMITS differs from the README:\n  {words(limits)}\n  {words(section('LIMITS'))}")

# The status record and the metrics: where they are, and every metric family
# that both the manual and the README's monitoring section name.
if "/var/lib/quarn/status.json" not in section("FILES") or "quarn.prom" not in section("FILES"):
    failures.append("FILES does not name the status record and the metrics file")
if not re.search(r"^       QUARN_TEXTFILE_DIR$", section("ENVIRONMENT"), re.M):
    failures.append("QUARN_TEXTFILE_DIR missing from ENVIRONMENT")
monitoring = re.search(r"^## Monitoring\n(.*?)(?=^## |\Z)", md, re.M | re.S)
families = set(re.findall(r"\bquarn_[a-z_]+\b", section("FILES")))
if not monitoring:
    failures.append("the README has no Monitoring section")
else:
    for family in sorted(families - set(re.findall(r"\bquarn_[a-z_]+\b", monitoring.group(1)))):
        failures.append(f"the README's Monitoring section does not describe {family}")

for exit_status in ("0", "255"):
    if not re.search(rf"^       {exit_status}\s", section("EXIT STATUS"), re.M):
        failures.append(f"exit status {exit_status} not described")

for f in failures:
    print("FAIL:", f)
print(f"checked {len(commands)} commands")
sys.exit(1 if failures else 0)
