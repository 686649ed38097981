#!/usr/bin/env bash
# Sets everything up and runs every test: the unit and end-to-end tests of the
# normal build, then the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer. Run as root (the end-to-end tests use namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

status=0
ctest --test-dir build --output-on-failure -j 2 || status=$?

cmake -S . -B build-asan -G Ninja -DQUARN_WERROR=ON -DQUARN_SANITIZE=ON -DQUARN_E2E=OFF \
      -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j "$(nproc)" --target unit_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j 2 -L unit || status=$?
exit "$status"
