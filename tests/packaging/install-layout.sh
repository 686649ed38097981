#!/usr/bin/env bash
# install-layout.sh BUILD_DIR ROOT: checks the tree that install-tree.sh put
# below ROOT (prefix /usr, stripped), and that the service names the binary of
# whatever prefix is given at install time, not the configured one.
set -euo pipefail
build=$1 root=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

expected=(
  /usr/bin/quarn
  /usr/lib/systemd/system/quarn-refresh.service
  /usr/lib/systemd/system/quarn-refresh.timer
  /usr/share/bash-completion/completions/quarn
  /usr/share/doc/quarn/LICENSE
  /usr/share/doc/quarn/README.md
  /usr/share/man/man8/quarn.8
)
(cd "$root" && find . -type f -o -type l | sed 's|^\.||' | LC_ALL=C sort) > "$work/got"
printf '%s\n' "${expected[@]}" | LC_ALL=C sort > "$work/want"
diff -u "$work/want" "$work/got" || fail "installed files differ from the list above"

grep -qx 'ExecStart=/usr/bin/quarn refresh' "$root/usr/lib/systemd/system/quarn-refresh.service" \
  || fail "ExecStart does not name /usr/bin/quarn"

# --strip: no symbol table and no debug sections left.
if readelf -S -W "$root/usr/bin/quarn" | grep -qE '\.symtab|\.debug_'; then
  fail "the installed binary is not stripped"
fi
out=$("$root/usr/bin/quarn" --version)
[[ $out == "quarn version v"* ]] || fail "the stripped binary printed: $out"

# Another prefix at install time: ExecStart follows it.
DESTDIR=$work/other cmake --install "$build" --prefix /opt/quarn-test >/dev/null
grep -qx 'ExecStart=/opt/quarn-test/bin/quarn refresh' \
  "$work/other/opt/quarn-test/lib/systemd/system/quarn-refresh.service" \
  || fail "ExecStart does not follow --prefix /opt/quarn-test"
echo "install layout verified"
