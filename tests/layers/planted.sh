#!/usr/bin/env bash
# The layer check on a small tree with relative includes planted in it: the
# ones that climb into another layer, another command or out of the sources
# are each reported; one within its own layer is not.
set -euo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
src=$tree/src

plant() {  # plant FILE [INCLUDE]
    mkdir -p "$(dirname "$src/$1")"
    if [[ -n ${2:-} ]]; then printf '#include "%s"\n' "$2" >"$src/$1"; else : >"$src/$1"; fi
}
plant service/client/client.hpp
plant base/common/error.hpp
plant commands/login/login.hpp
plant commands/refresh/refresh.hpp
plant base/common/up.cpp ../../service/client/client.hpp
plant base/text/sideways.cpp ../common/error.hpp
plant commands/refresh/other.cpp ../login/login.hpp
plant commands/refresh/own.cpp ../refresh/refresh.hpp
plant config/repofile/out.cpp ../../../outside.hpp

want="FAIL: base/common/up.cpp includes ../../service/client/client.hpp of service by a relative path
FAIL: commands/refresh/other.cpp includes ../login/login.hpp of commands/login by a relative path
FAIL: config/repofile/out.cpp includes ../../../outside.hpp from outside the sources"

status=0
got=$(bash "$check" "$src" none | sort) || status=$?
if ((status == 0)); then
    echo "FAIL: the check passed a tree with planted includes"
    exit 1
fi
if [[ $got != "$want" ]]; then
    printf 'FAIL: unexpected report\n--- got\n%s\n--- want\n%s\n' "$got" "$want"
    exit 1
fi
echo "ok: each planted include reported, the one within its layer passed"
