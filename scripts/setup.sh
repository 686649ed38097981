#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages.
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libcurl4-openssl-dev libssl-dev libyaml-cpp-dev nlohmann-json3-dev libsimdjson-dev libutf8proc-dev libgtest-dev
  python3 python3-yaml python3-h2 iproute2 util-linux openssl ca-certificates
  tinyproxy dnf rpm createrepo-c systemd time strace stress-ng
  clang-16 libclang-rt-16-dev clang-tidy-16 clang-format-14
  rpmlint debugedit elfutils ansible-core ansible-lint groff-base man-db bash-completion git cpio
  prometheus prometheus-node-exporter
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# tinyproxy and the node exporter are started by the tests on their own ports,
# never as system services; promtool is all that is used of prometheus.
for unit in tinyproxy prometheus-node-exporter prometheus; do
  if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet "$unit" 2>/dev/null; then
    systemctl disable --now "$unit" >/dev/null 2>&1 || true
  fi
done
