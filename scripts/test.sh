#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the
# ordinary build, every fuzz target over its seeds under libFuzzer, and the
# whole suite again built with AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   scripts/test.sh [--quick] [ctest arguments...]
#
# --quick runs only the ordinary build and its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
if [[ "${1:-}" == "--quick" ]]; then
  quick=1
  shift
fi
bash scripts/deps.sh --test
jobs="$(nproc)"

cmake -S . -B build -G Ninja -DZELK_BUILD_TESTS=ON >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure --timeout 600 -j "$jobs" "$@"
[[ $quick == 1 ]] && exit 0

echo "== Fuzz targets over their seeds"
FUZZ_BUILD_JOBS="$jobs" FUZZ_PARALLEL="$jobs" bash scripts/fuzz.sh 0

echo "== Tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DZELK_BUILD_TESTS=ON -DZELK_SANITIZE=address,undefined >/dev/null
cmake --build build-asan
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
# Sanitized code runs a few times slower.
ctest --test-dir build-asan --output-on-failure --timeout 1800 -j "$jobs" "$@"
