#!/usr/bin/env bash
# Ends a stopped copy of the program by SIGTERM and by SIGHUP, ROUNDS times each (48 unless
# given): the copy is stopped as Ctrl+Z stops it, three later starts hand it their documents, the
# signal comes, then SIGCONT. It counts the rounds in which a later start said it handed its
# document over and no running copy has it, and prints the figures of each signal. The suite runs
# the same test with 3 rounds each.
#
#   scripts/stopped-copy-rounds.sh [ROUNDS] [PROGRAM]
#
# Uses the shell tests and the program of build/ (cmake --build build --target test_shell zelk);
# PROGRAM names another build of the program to measure instead (an earlier one).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-48}"
program="${2:-}"
if [[ ! -x build/tests/test_shell ]]; then
  echo "build/tests/test_shell is not built: cmake --build build --target test_shell zelk" >&2
  exit 2
fi
ZELK_STOPPED_COPY_ROUNDS="$rounds" ZELK_TEST_PROGRAM="$program" QT_QPA_PLATFORM=offscreen \
  build/tests/test_shell --gtest_filter='StartRaceTest.AStoppedCopyEndedBySignalAnswersNoLaterStart'
