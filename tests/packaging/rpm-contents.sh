#!/usr/bin/env bash
# rpm-contents.sh SOURCE_DIR: checks the packages that packaging/build-rpm.sh
# wrote into dist/: the binary package holds exactly the files the spec lists,
# with their marks (config, doc, licence) and modes; the binary is stripped
# and its debug information is in -debuginfo; rpmlint finds no errors.
set -euo pipefail
src=$1
spec=$src/packaging/quarn.spec
version=$(awk '/^Version:/ {print $2; exit}' "$spec")
release=$(rpmspec -q --srpm --qf '%{release}\n' "$spec" 2>/dev/null)
rpm=$src/dist/quarn-$version-$release.x86_64.rpm
srpm=$src/dist/quarn-$version-$release.src.rpm
debuginfo=$src/dist/quarn-debuginfo-$version-$release.x86_64.rpm
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }
for f in "$rpm" "$srpm" "$debuginfo"; do [[ -f $f ]] || fail "missing: $f"; done

# Marks (c config, n noreplace, d doc, l licence), mode, owner, path; the
# build-id links rpmbuild adds (mark a) are checked below.
q() { rpm -qp --qf "$1" "$2" 2>/dev/null; }
q '[%{FILEFLAGS:fflags} %{FILEMODES:perms} %{FILEUSERNAME}:%{FILEGROUPNAME} %{FILENAMES}\n]' "$rpm" \
  | grep -v '^a' | LC_ALL=C sort -k4 > "$work/got"
cat > "$work/want" <<'LIST'
cn -rw------- root:root /etc/sysconfig/quarn
 -rwxr-xr-x root:root /usr/bin/quarn
 -rw-r--r-- root:root /usr/lib/systemd/system-preset/80-quarn.preset
 -rw-r--r-- root:root /usr/lib/systemd/system/quarn-refresh.service
 -rw-r--r-- root:root /usr/lib/systemd/system/quarn-refresh.timer
 drwxr-xr-x root:root /usr/share/doc/quarn
d -rw-r--r-- root:root /usr/share/doc/quarn/README.md
 drwxr-xr-x root:root /usr/share/bash-completion
 drwxr-xr-x root:root /usr/share/bash-completion/completions
 -rw-r--r-- root:root /usr/share/bash-completion/completions/quarn
d -rw-r--r-- root:root /usr/share/man/man8/quarn.8.gz
 drwxr-xr-x root:root /usr/share/licenses/quarn
 drwxr-xr-x root:root /var/lib/quarn
l -rw-r--r-- root:root /usr/share/licenses/quarn/LICENSE
LIST
LC_ALL=C sort -k4 -o "$work/want" "$work/want"
diff -u "$work/want" "$work/got" || fail "the package's files differ from the spec's list above"

[[ $(q '%{URL}' "$rpm") == https://* ]] || fail "the package has no URL"

# Stripped, with its debug information split out by build ID.
(cd "$work" && rpm2cpio "$rpm" | cpio -id --quiet ./usr/bin/quarn)
if readelf -S -W "$work/usr/bin/quarn" | grep -qE '\.symtab|\.debug_info'; then
  fail "/usr/bin/quarn in the package is not stripped"
fi
id=$(readelf -n "$work/usr/bin/quarn" | awk '/Build ID:/ {print $3}')
[[ -n $id ]] || fail "the binary has no build ID"
q '[%{FILENAMES}\n]' "$debuginfo" | grep -qx "/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" \
  || fail "the debuginfo package lacks the debug file of build ID $id"

# The unit the package installs runs the packaged binary.
(cd "$work" && rpm2cpio "$rpm" | cpio -id --quiet ./usr/lib/systemd/system/quarn-refresh.service)
grep -qx 'ExecStart=/usr/bin/quarn refresh' "$work/usr/lib/systemd/system/quarn-refresh.service" \
  || fail "the packaged service does not run /usr/bin/quarn"

# Scriptlets: the preset decides on installation, and removal disables.
q '%{POSTIN}\n' "$rpm" | grep -q 'preset quarn-refresh.timer' || fail "%post does not apply the preset"
q '%{PREUN}\n' "$rpm" | grep -q 'disable --now quarn-refresh.timer' || fail "%preun does not disable the timer"

rpmlint -c "$src/packaging/rpmlint.toml" "$spec" "$srpm" "$rpm" | tee "$work/lint"
grep -qE ' 0 errors, ' "$work/lint" || fail "rpmlint reports errors"
echo "package contents verified"
