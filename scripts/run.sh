#!/usr/bin/env bash
# Builds and starts Zelk; installs what is missing first. Arguments go to the
# program. Once the build folder is set up, a start with nothing to rebuild
# only asks Ninja, which re-runs CMake by itself when a CMake file changed.
set -euo pipefail
cd "$(dirname "$0")/.."
quiet() { sed '/^ninja: no work to do\.$/d'; }
# The default overlay set's coastlines and borders are made once from Debian's
# GSHHG data into the folder zelk draws overlays from by default. They come
# first: the sample tool draws its land from them, and one run while the long
# build still went on would write a pass of sea only. Once they are there, one
# call builds everything: each call reads the whole build graph anew, which is
# most of a start with nothing to rebuild.
build() {
  if [[ ! -f "build/Map overlays/GSHHG shorelines, L1 (coastlines).qlo" ]]; then
    cmake --build build --target zelk_coastlines | quiet || return
    bash scripts/coastlines.sh build/tools/zelk_coastlines "build/Map overlays" || true
  fi
  cmake --build build --target zelk_coastlines zelk veltrax make_dundee_recording | quiet
}
if [[ ! -f build/build.ninja ]]; then
  bash scripts/deps.sh
  cmake -S . -B build -G Ninja -DZELK_BUILD_TESTS=OFF >/dev/null
fi
if ! build; then
  # A package may have gone since the last build: check, then try again.
  bash scripts/deps.sh
  cmake -S . -B build -G Ninja >/dev/null
  build
fi
exec build/app/zelk "$@"
