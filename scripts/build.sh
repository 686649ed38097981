#!/usr/bin/env bash
# Configures and builds into build/ (warnings are errors).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DQUARN_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)"
