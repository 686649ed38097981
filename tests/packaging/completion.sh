#!/usr/bin/env bash
# completion.sh ROOT: the bash completion installed below ROOT, loaded the way
# bash-completion loads it on a host (on first use, from
# share/bash-completion/completions), completes a table of command lines.
set -uo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export XDG_DATA_DIRS=$root/usr/share
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
__load_completion quarn || { echo "bash-completion found no completion for quarn"; exit 1; }
complete -p quarn | grep -q -- '-F _quarn' || { echo "quarn is not completed by _quarn"; exit 1; }

# Local files for the file argument of upload, one with a blank in its name.
mkdir "$work/files" && touch "$work/files/a b.rpm" "$work/files/c.txt"
cd "$work/files"

failed=0
# check LINE EXPECTED: completes LINE (the last word is the one being
# completed; a trailing blank starts a new one) and compares the sorted
# candidates, joined with "|".
check() {
  local line=$1 want=$2 got
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line COMP_POINT=${#line}
  COMPREPLY=()
  _quarn quarn "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd'|')
  if [[ $got != "$want" ]]; then
    echo "FAIL: '$line'"
    echo "   want: $want"
    echo "    got: $got"
    failed=1
  fi
}

# Commands and aliases; hidden and deprecated commands are not offered.
check "quarn " "disable|download|enable|help|list|login|ls|refresh|register|upload"
check "quarn l" "list|login|ls"
check "quarn reg" "register"
check "quarn -d " "disable|download|enable|help|list|login|ls|refresh|register|upload"
check "quarn help en" "enable"
check "quarn bogus " ""
# Flags: the root's, a command's own and the inherited ones, through an alias too.
check "quarn -" "--debug|--help|--json|--version|-d|-h|-j|-v"
check "quarn login --s" "--server"
check "quarn register -" "--debug|--force|--help|--json|--server|--token|--user|-d|-f|-h|-j|-s|-t|-u"
check "quarn -d enable --repo base --n" "--no-post-scripts"
check "quarn noauth-login --" "--debug|--force|--help|--json|--server"
# A flag's value and a remote path are not completed from local files.
check "quarn enable --repo " ""
check "quarn download --file " ""
# disable offers the products recorded on the host, read from the client's
# file (a key in quotes as the client writes one that needs them); without
# that file, nothing.
cat >"$work/client.yaml" <<'YAML'
userName: alice
userToken: alice-token
server: https://quarn.example.com
enabled:
  prod-a:
    provider: default
    osInfo:
      osID: el
      osVersion: "9.4"
      arch: x86_64
    repoIDs:
      - base
  "9.4":
    provider: default
  prod-b:
    provider: aws-marketplace
other: x
YAML
_quarn_config=$work/client.yaml
check "quarn disable " "9.4|prod-a|prod-b"
check "quarn disable prod-a p" "prod-a|prod-b"
check "quarn -d disable --debug prod-" "prod-a|prod-b"
check "quarn enable " ""
_quarn_config=$work/missing.yaml
check "quarn disable " ""
# A flag's fixed values.
check "quarn enable --provider " "aws-marketplace|azure-cloud|cloud-detect|default"
check "quarn enable -P c" "cloud-detect"
check "quarn enable --provider = d" "default"
# upload's first argument is a local file; the next ones are not.
check "quarn upload " "a b.rpm|c.txt"
check "quarn upload a" "a b.rpm"
check "quarn upload --debug c.txt " ""
exit "$failed"
