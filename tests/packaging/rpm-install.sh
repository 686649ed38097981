#!/usr/bin/env bash
# rpm-install.sh SOURCE_DIR: run inside tests/e2e/nsrun. Installs the binary
# package from dist/ into a scratch root with `rpm --root` and checks that its
# binary runs, that the preset enabled the refresh timer, and that removal
# takes everything away again but a changed /etc/sysconfig/quarn.
# The scratch root holds no distribution, so --nodeps; it gets this machine's
# /bin/sh and systemctl so that the scriptlets run for real (systemctl works
# on the unit files offline there).
set -euo pipefail
src=$1
[[ ${QUARN_E2E_NS:-} == 1 ]] || { echo "run me through tests/e2e/nsrun" >&2; exit 2; }
spec=$src/packaging/quarn.spec
version=$(awk '/^Version:/ {print $2; exit}' "$spec")
release=$(rpmspec -q --srpm --qf '%{release}\n' "$spec" 2>/dev/null)
rpm=$src/dist/quarn-$version-$release.x86_64.rpm
root=$(mktemp -d /tmp/quarn-rpmroot.XXXXXX)
cleanup() {
  umount "$root/dev/null" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "$*"; exit 1; }

# A merged-/usr skeleton with the two programs the scriptlets call.
mkdir -p "$root"/usr/{bin,sbin,lib,lib64} "$root"/etc "$root"/dev
touch "$root/dev/null"
mount --bind /dev/null "$root/dev/null"
for d in bin sbin lib lib64; do ln -s "usr/$d" "$root/$d"; done
for prog in /bin/sh /usr/bin/systemctl; do
  for f in "$prog" $(ldd "$prog" | grep -oE '/[^ ]+'); do
    cp -L --parents "$f" "$root"
  done
done

rpm --root "$root" --initdb
rpm --root "$root" -i --nodeps "$rpm" 2>&1 | grep -v -e 'use Alien' -e 'what you are doing' || true
rpm --root "$root" -q quarn >/dev/null || fail "the package is not installed"
rpm --root "$root" -V --nodeps quarn || fail "installed files differ from the package"

out=$("$root/usr/bin/quarn" --version)
echo "$out"
[[ $out == "quarn version v$version" ]] || fail "the installed binary printed: $out"

wants=$root/etc/systemd/system/timers.target.wants/quarn-refresh.timer
[[ -L $wants ]] || fail "the preset did not enable quarn-refresh.timer"

# It may hold a proxy's password: owner-only as installed.
[[ $(stat -c %a "$root/etc/sysconfig/quarn") == 600 ]] || fail "/etc/sysconfig/quarn is not 0600"

echo "HTTPS_PROXY=http://proxy.example:3128" >> "$root/etc/sysconfig/quarn"
rpm --root "$root" -e quarn 2>&1 | grep -v -e 'use Alien' -e 'what you are doing' || true
[[ ! -e $wants && ! -L $wants ]] || fail "removal left the timer enabled"
[[ ! -e $root/usr/bin/quarn ]] || fail "removal left /usr/bin/quarn"
[[ -f $root/etc/sysconfig/quarn.rpmsave ]] || fail "the changed /etc/sysconfig/quarn was not kept"
# The package's own folders go with it.
for d in usr/share/doc/quarn usr/share/licenses/quarn; do
  [[ ! -e $root/$d ]] || fail "removal left /$d"
done
echo "package installs, enables its timer and goes away cleanly"
