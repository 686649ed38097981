#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-16 and runs each of them in turn.
#
#   fuzz/run.sh [SECONDS_PER_HARNESS] [HARNESS...]
#
# SECONDS_PER_HARNESS defaults to 20; the harnesses default to all of them
# (cli clientconfig yamlwriter osrelease records imds url contentrange digest).
# Each starts from its seeds in fuzz/corpus/<harness>/ and from what earlier
# runs found (kept in the build folder, QUARN_FUZZ_BUILD, default build-fuzz/).
# Exits non-zero when any harness crashes, reports a sanitizer finding, leaks
# or times out; the input that did it is saved as
# <build>/artifacts/<harness>-crash-* (or leak-*, timeout-*), and the harness
# can be re-run on it: <build>/fuzz_<harness> <file>.
# A long run is a developer's command, best at low priority:
#   nice -n 19 fuzz/run.sh 600
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
all=(cli clientconfig yamlwriter osrelease records imds url contentrange digest)
harnesses=("$@")
((${#harnesses[@]})) || harnesses=("${all[@]}")
build=${QUARN_FUZZ_BUILD:-build-fuzz}
cxx=${QUARN_FUZZ_CXX:-clang++-16}

if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx not found (scripts/setup.sh installs clang-16 and libclang-rt-16-dev)" >&2
  exit 2
fi
CXX=$cxx cmake -S fuzz -B "$build" -G Ninja >/dev/null
targets=()
for h in "${harnesses[@]}"; do targets+=("fuzz_$h"); done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

# Readable stacks when a symbolizer is there (clang's own or any other LLVM one).
for s in llvm-symbolizer-16 llvm-symbolizer llvm-symbolizer-14; do
  if command -v "$s" >/dev/null; then export ASAN_SYMBOLIZER_PATH; ASAN_SYMBOLIZER_PATH=$(command -v "$s"); break; fi
done
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

mkdir -p "$build/artifacts" "$build/logs"
failed=()
printf '%-13s %8s %8s %12s %8s  %s\n' harness seconds cpu-s executions corpus result
for h in "${harnesses[@]}"; do
  work="$build/corpus/$h"
  log="$build/logs/$h.log"
  mkdir -p "$work"
  rc=0
  # The CPU time shows how much fuzzing a busy machine really gave the harness.
  /usr/bin/time -f '%U %S' -o "$build/logs/$h.time" \
    "$build/fuzz_$h" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$h-" "$work" "fuzz/corpus/$h" >"$log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  units=$(find "$work" -type f | wc -l)
  cpu=$(awk '/^[0-9.]+ [0-9.]+$/ {printf "%.1f", $1 + $2}' "$build/logs/$h.time")
  result=ok
  # A finding that did not stop the run still fails it.
  if ((rc != 0)) || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$log"; then
    result="FAILED (exit $rc, see $log)"
    failed+=("$h")
  fi
  printf '%-13s %8s %8s %12s %8s  %s\n' "$h" "$seconds" "${cpu:-?}" "${execs:-?}" "$units" "$result"
done

if ((${#failed[@]})); then
  echo "fuzz: findings in: ${failed[*]}" >&2
  for h in "${failed[@]}"; do
    grep -E 'ERROR:|runtime error:|SUMMARY:|Test unit written' "$build/logs/$h.log" | head -5 >&2 || true
  done
  exit 1
fi
echo "fuzz: ${#harnesses[@]} harnesses, no finding"
