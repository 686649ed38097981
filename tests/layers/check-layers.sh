#!/usr/bin/env bash
# Proves that the layer order is enforced by the build: a file of each layer,
# compiled with exactly the include roots that layer's library gives it, can
# include a header of its own layer and of the one below, and cannot include
# a header of the layer above; that commands include one another only where
# the interface says so; and that no relative include climbs across.
# With "none" for the compiler only the include lines are checked.
set -euo pipefail
src=$(realpath "$1") cxx=${2:-c++} generated=${3:-}

layers=(base records config service commands)
roots=("$src/base" "$src/records" "$src/config" "$src/service" "$src/commands" "$src")
# One header per layer (app's is included as "app/...").
headers=("common/error.hpp" "api/api.hpp" "clientconfig/clientconfig.hpp" "client/client.hpp"
         "enable/enable.hpp" "app/root.hpp")

compiles() {  # compiles LAYER_INDEX HEADER
    local flags=(-std=c++23 -fsyntax-only -x c++ -)
    for ((k = 0; k <= $1; k++)); do flags+=(-I "${roots[k]}"); done
    [[ -n $generated ]] && flags+=(-I "$generated")
    printf '#include "%s"\n' "$2" | "$cxx" "${flags[@]}" -I /usr/include/nlohmann >/dev/null 2>&1
}

fail=0
for ((i = 0; i < ${#layers[@]}; i++)); do
    [[ $cxx == none ]] && break
    if ! compiles "$i" "${headers[i]}"; then
        echo "FAIL: ${layers[i]} cannot include its own ${headers[i]}"; fail=1
    fi
    if compiles "$i" "${headers[i + 1]}"; then
        echo "FAIL: ${layers[i]} can include ${headers[i + 1]} of the layer above"; fail=1
    else
        echo "ok: ${layers[i]} cannot include ${headers[i + 1]}"
    fi
done
# Commands share one layer, so the build cannot keep them apart: a command
# may include another command's header only where the interface makes one
# use the other (login and refresh run the enable flow through refresh).
allowed=("login/refresh/refresh.hpp" "refresh/enable/enable.hpp")
commands=$(cd "$src/commands" && ls -d */ | tr -d /)
while IFS= read -r line; do
    file=${line%%:*} header=${line#*\"}; header=${header%%\"*}
    from=${file#"$src/commands/"}; from=${from%%/*}
    to=${header%%/*}
    [[ $to == "$from" ]] && continue
    grep -qxF "$to" <<<"$commands" || continue
    if [[ " ${allowed[*]} " == *" $from/$header "* ]]; then
        echo "ok: $from may include $header"
    else
        echo "FAIL: ${file#"$src/"} includes $header of another command"; fail=1
    fi
done < <(grep -rH '^#include "' "$src/commands")
# A relative include names a file by where it lies, not through the include
# roots, so the build cannot stop it: one that climbs ("../") into another
# layer, or into another command, is rejected here.
unit_of() {  # unit_of PATH_BELOW_SRC: the layer, or the command's own folder
    local layer=${1%%/*} rest=${1#*/}
    if [[ $layer == commands && $rest == */* ]]; then echo "commands/${rest%%/*}"; else echo "$layer"; fi
}
while IFS= read -r line; do
    file=${line%%:*} header=${line#*\"}; header=${header%%\"*}
    target=$(realpath -m "$(dirname "$file")/$header")
    [[ $target == "$src"/* ]] || { echo "FAIL: ${file#"$src/"} includes $header from outside the sources"; fail=1; continue; }
    from=$(unit_of "${file#"$src/"}") to=$(unit_of "${target#"$src/"}")
    if [[ $from != "$to" ]]; then
        echo "FAIL: ${file#"$src/"} includes $header of $to by a relative path"; fail=1
    fi
done < <(grep -rH '^#include "[^"]*\.\./' "$src")
exit "$fail"
