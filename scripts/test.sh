#!/usr/bin/env bash
# Installs what is missing, then builds the whole tree with its tests by the
# system's GCC without precompiled headers, as ./scripts/run.sh builds the
# program, with GCC's AddressSanitizer, and its UndefinedBehaviorSanitizer in
# the libraries of logic and the fuzz targets (build-gcc/), and runs the whole
# suite there; the fuzz targets replay their
# seeds there. Then the test programs of the code that runs on several threads
# are built with clang's ThreadSanitizer (build-tsan/) and run again. Prints the
# wall and CPU time of each stage at the end.
#
#   scripts/test.sh [--quick] [ctest arguments...]
#
# --quick runs the suite in the ordinary build (build/) instead: clang, no
# sanitizers, no fuzz replay, about half the time.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
if [[ "${1:-}" == "--quick" ]]; then
  quick=1
  shift
fi
jobs="$(nproc)"
# The suites run on half the processors: a suite's processes share the
# machine's caches and memory with their neighbours, and on all of them the
# sanitized suite took half as much CPU time again for nearly the same wall
# time (measured on 8: 39.6 CPU-min and 6.6 min against 26.2 and 7.5). The
# builds keep every processor: there the cost is a tenth.
test_jobs=$(( jobs > 1 ? jobs / 2 : 1 ))
# A fresh machine's empty compiler cache only adds its own work (measured: a
# sixth more CPU time); ninja already rebuilds only what changed.
export CCACHE_DISABLE="${CCACHE_DISABLE:-1}"

# CPU time (user + sys) of this shell's finished children comes from bash's
# `times`, which must run in this shell itself: a subshell counts from zero.
times_file="$(mktemp)"
cpu_now=0
sample_cpu() {
  times >"$times_file"
  cpu_now=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/);
                           printf "%.2f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$times_file")
}
minutes() {
  awk -v w="$1" -v c="$2" 'BEGIN { printf "wall %6.1f min   cpu %6.1f min", w / 60, c / 60 }'
}
stage_lines=()
stage() {
  local name="$1"
  shift
  echo "== $name"
  local t0=$SECONDS c0 status=0
  sample_cpu
  c0=$cpu_now
  "$@" || status=$?
  sample_cpu
  stage_lines+=("$(printf '%-32s' "$name") $(minutes $((SECONDS - t0)) "$(awk -v a="$cpu_now" -v b="$c0" 'BEGIN { print a - b }')")")
  return $status
}
report() {
  local status=$?
  sample_cpu
  echo "== Time of each stage"
  local line
  for line in "${stage_lines[@]}"; do
    echo "$line"
  done
  echo "$(printf '%-32s' all) $(minutes "$SECONDS" "$cpu_now")"
  rm -f "$times_file"
  exit $status
}
trap report EXIT

stage "Install packages" bash scripts/deps.sh --test

if [[ $quick == 1 ]]; then
  # No debug information (a third of the compile time): its failures are
  # assertions, and a crash is traced in the sanitizer build. With precompiled
  # headers clang builds this tree in about half GCC's CPU time.
  stage "Ordinary build" bash -c 'cmake -S . -B build -G Ninja -DZELK_BUILD_TESTS=ON -DZELK_FUZZ_REPLAY=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" >/dev/null &&
    cmake --build build'
  stage "Ordinary tests" ctest --test-dir build --output-on-failure --timeout 600 -j "$test_jobs" "$@"
  exit 0
fi

# One build serves both needs: the compiler and the headers users build with
# (a header that only a precompiled header supplied, or code whose result
# depends on GCC's order of evaluation, fails here), and the sanitizers. The
# whole suite runs once, sanitized: it checks every assertion an unsanitized
# run checks, and memory and undefined behaviour besides.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:suppressions=$PWD/tests/sanitizers/asan.supp"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
stage "GCC sanitizer build" bash scripts/sanitizer-build.sh
# Sanitized code runs a few times slower. The fuzz_* tests replay the seeds
# under the sanitizers.
stage "GCC sanitizer tests, fuzz seeds" \
  ctest --test-dir build-gcc --output-on-failure --timeout 1800 -j "$test_jobs" "$@"

# The test programs of the folders whose code runs on several threads, built
# and run again under ThreadSanitizer (which cannot be combined with the
# address sanitizer). Clang's precompiled headers halve this build's time.
# Of the controls only the animation player plays on threads of its own, and
# its tests alone are built: the other controls' tests start Qt's own threads,
# whose locking the sanitizer cannot see in an uninstrumented Qt. The
# suppressions name only Qt's own frames (see the file); a race of a program of
# the tests one of whose accesses Qt makes (tests/sanitizers) is still reported. Of the shell only the document
# hand-off's listener runs on a thread of its own: its code and tests are a program of their own
# there (the shell's tests need nearly the whole tree), of which the tests in this process run;
# the built program, which the others start, is not built there.
tsan_folders=(platform documents processing automation controls/animation)
tsan_targets=(test_shell_handoff tsan_qt_copy_race tsan_queued_argument_race)
for folder in "${tsan_folders[@]}"; do
  tsan_targets+=("test_${folder//\//_}")
done
stage "Thread sanitizer build" bash -c 'flags="-O1 -gline-tables-only -DNDEBUG"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DZELK_BUILD_TESTS=ON -DZELK_FUZZ_REPLAY=OFF -DZELK_SANITIZE=thread >/dev/null &&
  cmake --build build-tsan -j '"$jobs"' --target '"${tsan_targets[*]}"
tsan_pattern="^($(IFS='|'; echo "${tsan_folders[*]}"))/|^shell_handoff/DocumentHandOff|^sanitizers/"
# The player's generated round trip, this stage's longest test, takes its 400 files through the
# same opens and saves on the same threads as the player's other tests here: its table of file
# layouts runs whole in the sanitizer stage.
tsan_skip="/Seeds[0-9]+To[0-9]+/GeneratedAnimations$"
stage "Thread sanitizer tests" env TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizers/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure --timeout 1800 -j "$test_jobs" -R "$tsan_pattern" -E "$tsan_skip" "$@"
