#!/usr/bin/env bash
# The layout and analysis checks. The test command runs both in full (the
# ctest tests lint.format and lint.tidy); by hand:
#   scripts/lint.sh format                  every C++ source against .clang-format
#   scripts/lint.sh tidy [BUILD]            clang-tidy over src/ with .clang-tidy
#   scripts/lint.sh tidy [BUILD] --changed  only the sources changed since main
# clang-tidy reads BUILD/compile_commands.json (build/ by default), so the
# build comes first. Any finding fails the check.
set -euo pipefail
cd "$(dirname "$0")/.."

check_format() {
    # The version the sources were formatted with: another one lays out a
    # few constructs differently.
    find src tests/unit tools fuzz -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print0 |
        sort -z | xargs -0 clang-format-14 --dry-run -Werror
}

# The translation units of src/ that a change since `main` touches: the
# changed sources, and those including a changed header.
changed_sources() {
    local base file
    base=$(git merge-base HEAD main)
    while IFS= read -r file; do
        case $file in
        *.cpp) echo "$file" ;;
        *.hpp) grep -rlF -e "\"${file#src/*/}\"" -e "\"${file#src/}\"" src --include='*.cpp' || true ;;
        esac
    done < <(git diff --name-only --diff-filter=d "$base" -- src) | sort -u
}

check_tidy() {
    local build=${1:-build} files=() log
    if [[ ${2:-} == --changed ]]; then
        mapfile -t files < <(changed_sources)
        ((${#files[@]})) || { echo "no changed sources under src/"; return 0; }
        for ((i = 0; i < ${#files[@]}; i++)); do files[i]=$PWD/${files[i]}; done
    else
        files=("$PWD/src/")
    fi
    log=$(mktemp)
    trap 'rm -f "$log"' RETURN
    # run-clang-tidy takes each argument as a pattern over the database's
    # paths; clang-tidy itself exits 0 on findings, so its output decides.
    local status=0
    run-clang-tidy-16 -p "$build" -j "$(nproc)" -quiet "${files[@]}" >"$log" 2>&1 || status=$?
    grep -vE '^(clang-tidy-16 |Running clang-tidy|[0-9]+ warnings? (and [0-9]+ errors? )?generated|Suppressed [0-9]+ warnings|Use -header-filter|$)' "$log" || true
    if ((status != 0)) || grep -qE ': (warning|error): ' "$log"; then
        echo "clang-tidy: findings above"
        return 1
    fi
    echo "clang-tidy: no findings"
}

case ${1:-} in
format) check_format ;;
tidy) shift; check_tidy "$@" ;;
*)
    echo "usage: scripts/lint.sh format | tidy [BUILD] [--changed]" >&2
    exit 2
    ;;
esac
