#!/bin/sh
# Imports a 1 GB KML of 15.7 million Placemarks through the features manager
# and reports how soon it answers and the memory it took. The file is written
# to the temporary folder (about 1 GB) and removed afterwards.
# Usage: scripts/big-kml-import.sh [build folder]
set -eu
build=${1:-build}
file=${TMPDIR:-/tmp}/zelk-big-$$.kml
trap 'rm -f "$file"' EXIT
python3 - "$file" <<'PY'
import sys
count = 15_700_000
with open(sys.argv[1], "w") as out:
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n<kml xmlns="http://www.opengis.net/kml/2.2"><Document>\n')
    for start in range(0, count, 100_000):
        out.write("".join(
            "<Placemark><Point><coordinates>%.3f,%.3f</coordinates></Point></Placemark>\n"
            % ((i % 36000) / 100 - 180, (i % 17000) / 100 - 85)
            for i in range(start, min(count, start + 100_000))))
    out.write("</Document></kml>\n")
PY
ls -l "$file"
ZELK_BIG_KML=$file QT_QPA_PLATFORM=offscreen /usr/bin/time -f "whole run: %e s, peak %M kB" \
    "$build/tests/test_overlays_gui" --gtest_filter=FeatureManagerDlg.BigKmlImportAnswersWithinSeconds
