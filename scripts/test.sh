#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
cmake -S . -B build -G Ninja -DZELK_BUILD_TESTS=ON >/dev/null
cmake --build build
jobs="$(nproc)"
ctest --test-dir build --output-on-failure --timeout 600 -j "$jobs" "$@"
