#!/usr/bin/env bash
# Checks the refresh timer units with systemd's own verifier, pointing the
# service at the freshly built binary (the installed path does not exist yet).
set -euo pipefail
service=$1 timer=$2 binary=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sed -E "s|^ExecStart=[^ ]+|ExecStart=$binary|" "$service" > "$work/quarn-refresh.service"
cp "$timer" "$work/quarn-refresh.timer"
systemd-analyze verify "$work/quarn-refresh.timer" "$work/quarn-refresh.service"

expect() { grep -qx -- "$2" "$1" || { echo "missing in $(basename "$1"): $2"; exit 1; }; }
expect "$service" "Type=oneshot"
grep -qE '^ExecStart=/.*/quarn refresh$' "$service" || { echo "ExecStart must run quarn refresh"; exit 1; }
expect "$timer" "Persistent=true"
expect "$timer" "OnCalendar=weekly"
grep -qE '^RandomizedDelaySec=[1-9]' "$timer" || { echo "the timer needs a randomised delay"; exit 1; }
echo "units verified"
