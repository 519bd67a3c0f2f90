#!/usr/bin/env bash
# Installs what is missing, builds and starts Zelk. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DZELK_BUILD_TESTS=OFF >/dev/null
cmake --build build --target zelk veltrax
exec build/app/zelk "$@"
