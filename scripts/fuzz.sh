#!/usr/bin/env bash
# Fuzzes the readers of outside bytes with libFuzzer.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS 0 only replays the seeds once (what CI does).
#
# Builds every target of tests/fuzz in the fuzzing build build-fuzz/ (clang++
# with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer), then runs each named target (all when none is named)
# for SECONDS (default 60), FUZZ_PARALLEL targets at a time (default 1; one
# core each). Each run starts from tests/fuzz/seeds/<target>/ and grows its
# corpus in build-fuzz/corpus/<target>/; what crashes, leaks or runs too slowly
# is saved in build-fuzz/artifacts/<target>/. Copy a reproducer into
# tests/fuzz/seeds/<target>/ once fixed: every test run replays every seed
# (tests fuzz_<target>).
#
# Adding a reader's target: write tests/fuzz/<name>.cpp, add one line
# zelk_fuzz(<name> <libraries>) to tests/fuzz/CMakeLists.txt and put a few
# small valid files in tests/fuzz/seeds/<name>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
parallel="${FUZZ_PARALLEL:-1}"
build=build-fuzz

bash scripts/sanitizer-build.sh --fuzz --target fuzz_targets -j "${FUZZ_BUILD_JOBS:-3}"

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for f in tests/fuzz/*.cpp; do
    name="$(basename "$f" .cpp)"
    [[ -x "$build/tests/fuzz/fuzz_$name" ]] && targets+=("$name")
  done
fi

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen
run_one() {
  local name="$1" seconds="$2" build="$3"
  mkdir -p "$build/corpus/$name" "$build/artifacts/$name"
  local how=(-max_total_time="$seconds" "$build/corpus/$name")
  [[ "$seconds" == 0 ]] && how=(-runs=0)
  if "$build/tests/fuzz/fuzz_$name" "${how[@]}" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$name/" \
      "tests/fuzz/seeds/$name" >"$build/artifacts/$name.log" 2>&1; then
    echo "$name: clean ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/artifacts/$name.log" | grep -o '[0-9]*$') runs)"
  else
    echo "$name: FOUND A FAULT, see $build/artifacts/$name.log and $build/artifacts/$name/"
    return 1
  fi
}
export -f run_one
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$build"
