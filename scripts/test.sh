#!/usr/bin/env bash
# Sets everything up and runs every test: the unit, end-to-end, short stress,
# packaging, layer and lint (clang-format, clang-tidy) tests of the normal
# build, the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the download's end-to-end tests under
# ThreadSanitizer, and a few seconds of every fuzz target. Run as root (the
# end-to-end tests use namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

status=0
ctest --test-dir build --output-on-failure -j 2 || status=$?

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$(nproc)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j 2 -L unit || status=$?

# The download's worker pool is the one place with threads: a race report
# changes the client's exit status, which the tests check.
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$(nproc)"
ctest --test-dir build-tsan --output-on-failure -R e2e.test_download || status=$?

# The fuzz targets keep building and run briefly; a long run is started by
# hand: nice -n 19 fuzz/run.sh 600
bash fuzz/run.sh 5 || status=$?
exit "$status"
