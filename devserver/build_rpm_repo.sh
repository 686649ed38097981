#!/usr/bin/env bash
# Builds the quarn-hello package and indexes it as an RPM repository in OUTDIR
# (OUTDIR/Packages/*.rpm and OUTDIR/repodata/). rpmbuild gets a private
# _topdir and database path in a temp dir, so nothing outside OUTDIR changes.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
out=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/quarn-rpmbuild.XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work"/{BUILD,BUILDROOT,RPMS,SOURCES,SPECS,SRPMS,db} "$out/Packages"
HOME=$work rpmbuild --quiet -bb \
  --define "_topdir $work" \
  --define "_dbpath $work/db" \
  --define "_build_id_links none" \
  --define "__os_install_post %{nil}" \
  "$here/rpm/quarn-hello.spec" >"$work/rpmbuild.log" 2>&1 || { cat "$work/rpmbuild.log" >&2; exit 1; }
find "$work/RPMS" -name '*.rpm' -exec cp {} "$out/Packages/" \;
createrepo_c --quiet "$out" >/dev/null
