#!/usr/bin/env bash
# verify-units.sh SERVICE TIMER BINARY [MANDIR]
# Checks the refresh timer units with systemd's own verifier, pointing the
# service at BINARY (an installed path usually does not exist on this machine)
# and man at MANDIR for the unit's Documentation= page.
set -euo pipefail
service=$1 timer=$2 binary=$3 mandir=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sed -E "s|^ExecStart=[^ ]+|ExecStart=$binary|" "$service" > "$work/quarn-refresh.service"
cp "$timer" "$work/quarn-refresh.timer"
if [[ -n $mandir ]]; then
  MANPATH=$mandir systemd-analyze verify "$work/quarn-refresh.timer" "$work/quarn-refresh.service"
else
  # Without the man page the verifier can only fail on Documentation=man:quarn(8).
  sed -i '/^Documentation=man:/d' "$work/quarn-refresh.service"
  systemd-analyze verify "$work/quarn-refresh.timer" "$work/quarn-refresh.service"
fi

fail() { echo "$*"; exit 1; }
expect() { grep -qx -- "$2" "$1" || fail "missing in $(basename "$1"): $2"; }
expect "$service" "Type=oneshot"
grep -qE '^ExecStart=/.*/quarn refresh$' "$service" || fail "ExecStart must run quarn refresh"
expect "$timer" "Persistent=true"
expect "$timer" "OnCalendar=weekly"
grep -qE '^RandomizedDelaySec=[1-9]' "$timer" || fail "the timer needs a randomised delay"

# The timer's run sees the administrator's proxy and CA settings and logs as quarn.
expect "$service" "EnvironmentFile=-/etc/sysconfig/quarn"
expect "$service" "SyslogIdentifier=quarn"
# Hardened, yet refresh can still write where the client keeps its state;
# /etc/yum.repos.d is made outside the sandbox first, as a read-only /etc
# would refuse it and ReadWritePaths= binds only what exists.
expect "$service" "ProtectSystem=strict"
expect "$service" "ExecStartPre=+/usr/bin/mkdir -p -m 0755 /etc/yum.repos.d"
rw=$(sed -n 's/^ReadWritePaths=//p' "$service")
for dir in /etc/yum.repos.d /root/.quarn /opt/quarn; do
  [[ " $rw " == *" -$dir "* || " $rw " == *" $dir "* ]] || fail "ReadWritePaths= lacks $dir"
done
# The status record: systemd makes /var/lib/quarn and keeps it writable under
# ProtectSystem=strict, readable by monitoring agents.
expect "$service" "StateDirectory=quarn"
expect "$service" "StateDirectoryMode=0755"
# Nothing in the unit takes write access back from a path below /var/lib.
if grep -qE '^(ReadOnlyPaths|InaccessiblePaths|TemporaryFileSystem)=.*/var' "$service"; then
  fail "the unit hides or locks a path below /var"
fi
# Exposure 1.7 of 10 when written; a change that loosens it past 2.5 fails here.
security() {
  if ! systemd-analyze security --offline=true --threshold=25 "$1" >"$work/security" 2>&1; then
    cat "$work/security"
    fail "the service's exposure rose above 2.5"
  fi
  tail -n 1 "$work/security"
}
security "$work/quarn-refresh.service"
plain=$(tail -n 1 "$work/security")

# A QUARN_TEXTFILE_DIR is opened by the drop-in the README shows (and the role
# writes): it must load without a warning and leave the exposure as it was.
mkdir "$work/quarn-refresh.service.d"
printf '[Service]\nReadWritePaths=/var/lib/prometheus/node-exporter\n' \
  > "$work/quarn-refresh.service.d/textfile.conf"
sed -i '/^Documentation=man:/d' "$work/quarn-refresh.service"
systemd-analyze verify "$work/quarn-refresh.service" >"$work/verify" 2>&1 || { cat "$work/verify"; fail "the drop-in does not verify"; }
if grep -q "textfile.conf" "$work/verify"; then
  cat "$work/verify"
  fail "systemd warns about the textfile drop-in"
fi
security "$work/quarn-refresh.service"
[[ $(tail -n 1 "$work/security") == "$plain" ]] || fail "the textfile drop-in changed the exposure"
echo "units verified"
