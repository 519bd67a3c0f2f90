#!/usr/bin/env bash
# Configures and builds build-gcc/: the whole tree with its test suite, by the
# system's GCC without precompiled headers (as ./scripts/run.sh builds the
# program), with GCC's AddressSanitizer and UndefinedBehaviorSanitizer; the
# fuzz_* tests replay the seeds with a driver of their own. scripts/test.sh
# runs its tests. With --fuzz it builds build-fuzz/ instead: clang with
# libFuzzer (which only clang has), every fuzz target as a libFuzzer program,
# for scripts/fuzz.sh.
#
#   scripts/sanitizer-build.sh [--fuzz] [cmake --build arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${1:-}" == "--fuzz" ]]; then
  shift
  if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    bash scripts/deps.sh --fuzz
  fi
  flags="-O1 -gline-tables-only -DNDEBUG"
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DZELK_BUILD_TESTS=ON -DZELK_FUZZ=ON >/dev/null
  cmake --build build-fuzz "$@"
  exit 0
fi
# Under GCC's sanitizers -Og compiles a tenth faster than -O1 over the tree
# (the heaviest files in half the time) and the suite runs only a tenth slower
# (measured); line tables (-g1) are all a sanitizer report needs of the debug
# information, at a fraction of its size.
flags="-Og -g1 -DNDEBUG"
cmake -S . -B build-gcc -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DZELK_PCH=OFF \
  -DZELK_BUILD_TESTS=ON -DZELK_FUZZ=OFF -DZELK_FUZZ_REPLAY=ON -DZELK_SANITIZE=address,undefined \
  -DZELK_UBSAN_LOGIC_ONLY=ON >/dev/null
# One job per core: ninja's default of two more only adds CPU time in switching.
cmake --build build-gcc -j "$(nproc)" "$@"
