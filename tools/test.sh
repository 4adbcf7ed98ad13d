#!/usr/bin/env bash
# Builds everything from scratch-safe build trees and runs the whole test
# suite: the sanitizer build, the Windows build under Wine, the fuzz targets
# for a short while, then the release packages installed and removed.
# Ends with one summary line over all suites.
set -uo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh || exit 1

jobs=$(nproc 2>/dev/null || echo 2)
total=0
failed=0

# run_suite [--as-written] <preset> [ctest args...]: configure, build, test,
# and count. --as-written runs the README's commands for a preset exactly,
# with the presets' own job counts and time-outs.
run_suite() {
  local as_written=no
  if [ "$1" = --as-written ]; then
    as_written=yes
    shift
  fi
  local preset=$1
  shift
  echo "== $preset"
  cmake --preset "$preset" >/dev/null || { failed=$((failed + 1)); return; }
  # The build preset names what the suite needs built (the packages too).
  local build_jobs=(-j"$jobs")
  [ "$as_written" = no ] || build_jobs=()
  if ! cmake --build --preset "$preset" "${build_jobs[@]}"; then
    failed=$((failed + 1))
    return
  fi
  local log
  log=$(mktemp)
  if [ "$as_written" = yes ]; then
    ctest --preset "$preset" 2>&1 | tee "$log"
  else
    ctest --test-dir "build/$preset" --output-on-failure -j"$jobs" "$@" 2>&1 | tee "$log"
  fi
  local line
  line=$(grep -E "tests passed, [0-9]+ tests failed out of [0-9]+" "$log" | tail -1)
  local skipped
  skipped=$(grep -E "^[[:space:]]*[0-9]+ - .* \(Skipped\)$" "$log" | sed -E 's/^[[:space:]]*[0-9]+ - //; s/ \(Skipped\)$//' | paste -sd, -)
  echo "== $preset: skipped: ${skipped:-none}"
  rm -f "$log"
  if [ -z "$line" ]; then
    failed=$((failed + 1))
    return
  fi
  local n f
  n=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  f=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
  total=$((total + n))
  failed=$((failed + f))
}

run_suite asan --timeout 300
# The README's own example of a preset, tests and benchmarks built as a
# release build builds them (GCC warns differently at -O2).
run_suite --as-written release
# A bank's build: every test against a module sealed with a deployment of
# its own, made by the bank-side tool, instead of the test deployment.
if [ -f build/production-check.conf ] || build/asan/tools/webatm-bank create-deployment \
    --out build/production-check.conf --origins 'https://webatm.bank.example;https://atm.bank.example:8443'; then
  run_suite production-check --timeout 300
else
  failed=$((failed + 1))
fi
# The 32-bit Windows DLL and its tests under Wine. Wine now and then crashes
# a process on its way out after every test in it has passed (seen once in
# several hundred runs under full load): such a test gets one more run.
run_suite mingw --timeout 300 --repeat until-pass:2
run_suite fuzz --timeout 120
# The release packages, installed and removed for real: the Debian packages
# on this machine, the signed MSI in a fresh Wine prefix.
run_suite package --timeout 600
run_suite mingw-package --timeout 600

passed=$((total - failed))
pct=0
[ "$total" -gt 0 ] && pct=$((passed * 100 / total))
[ "$failed" -gt 0 ] && [ "$pct" -eq 100 ] && pct=99
echo "${pct}% tests passed, ${failed} tests failed out of ${total}"
[ "$failed" -eq 0 ]
