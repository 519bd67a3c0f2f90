#!/usr/bin/env bash
# Configures and builds build-asan/: clang with AddressSanitizer and
# UndefinedBehaviorSanitizer and the whole test suite, whose fuzz_* tests
# replay the seeds; scripts/test.sh runs its tests. With --fuzz it builds
# build-fuzz/ instead, the same with every fuzz target as a libFuzzer program,
# for scripts/fuzz.sh. The suite's build leaves out libFuzzer's coverage
# hooks: they cost a sixth of its compile time and slow every test, and the
# seeds replay the same either way.
#
#   scripts/sanitizer-build.sh [--fuzz] [cmake --build arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  bash scripts/deps.sh --fuzz
fi
# -O1 keeps sanitized code quick enough to test while compiling much faster
# than -O2; line tables are all a sanitizer report needs of the debug
# information, at a fraction of its size.
flags="-O1 -gline-tables-only -DNDEBUG"
build=build-asan
fuzz=(-DZELK_FUZZ=OFF -DZELK_FUZZ_REPLAY=ON -DZELK_SANITIZE=address,undefined)
if [[ "${1:-}" == "--fuzz" ]]; then
  shift
  build=build-fuzz
  fuzz=(-DZELK_FUZZ=ON)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZELK_BUILD_TESTS=ON "${fuzz[@]}" >/dev/null
cmake --build "$build" "$@"
