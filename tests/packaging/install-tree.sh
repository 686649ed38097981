#!/usr/bin/env bash
# install-tree.sh BUILD_DIR ROOT: installs the build as a host would get it
# (`cmake --install --prefix /usr --strip`) below ROOT, for the packaging checks.
set -euo pipefail
build=$1 root=$2
rm -rf "$root"
DESTDIR=$root cmake --install "$build" --prefix /usr --strip >/dev/null
echo "installed below $root"
