#!/usr/bin/env bash
# Configures and builds build-asan/: clang with AddressSanitizer and
# UndefinedBehaviorSanitizer, the whole test suite, and every fuzz target as a
# libFuzzer program. scripts/test.sh runs its tests; scripts/fuzz.sh fuzzes
# with its fuzz targets.
#
#   scripts/sanitizer-build.sh [cmake --build arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  bash scripts/deps.sh --fuzz
fi
# -O1 keeps sanitized code quick enough to test while compiling much faster
# than -O2; line tables are all a sanitizer report needs of the debug
# information, at a fraction of its size.
flags="-O1 -gline-tables-only -DNDEBUG"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZELK_BUILD_TESTS=ON -DZELK_FUZZ=ON >/dev/null
cmake --build build-asan "$@"
