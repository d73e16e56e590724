#!/usr/bin/env bash
# Every test: installs what is missing, checks that includes follow the layers and that
# the sources are formatted, then builds and runs the suite twice — with g++ (optimised)
# and with clang under AddressSanitizer and UndefinedBehaviorSanitizer, where the fuzz
# targets also get a short smoke run. After the g++ tests the Debian package is built and
# checked (scripts/check-package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
scripts/check-layers.sh
scripts/check-format.sh

jobs=$(nproc)
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"

for preset in default asan; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
  if [ "$preset" = default ]; then
    echo "== the Debian package: built, checked with lintian, installed programs run"
    QUELT_JOBS=$jobs scripts/check-package.sh
  fi
done
