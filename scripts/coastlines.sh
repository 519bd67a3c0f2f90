#!/usr/bin/env bash
# Makes the default overlay set's coastline and border files from Debian's
# GSHHG data (packages gmt and gmt-gshhg-low): GMT dumps each level as text,
# build/tools/zelk_coastlines turns the text into an overlay file.
# Usage: scripts/coastlines.sh <zelk_coastlines program> <overlay folder>
set -euo pipefail
convert="$(realpath "$1")"
folder="$(realpath -m "$2")"
if ! command -v gmt >/dev/null || [[ ! -d /usr/share/gmt-gshhg ]]; then
  echo "Coastlines not made: install the Debian packages gmt and gmt-gshhg-low, then start again." >&2
  exit 1
fi
mkdir -p "$folder"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# name|resolution|region|GMT selection: the low resolution keeps drawing
# quick; the importers' small previews take the crude one.
while IFS='|' read -r name resolution region selection; do
  # shellcheck disable=SC2086
  (cd "$work" && gmt coast -R"$region" -D"$resolution" -M $selection >lines.txt)
  "$convert" "$work/lines.txt" "$folder/$name.qlo" >/dev/null
done <<'LIST'
GSHHG shorelines, L1 (coastlines)|l|-180/180/-90/90|-W -A0/1/1+as
GSHHG shorelines, L2 (lakes)|l|-180/180/-90/90|-W -A0/2/2
GSHHG shorelines, L3 (lake islands)|l|-180/180/-90/90|-W -A0/3/3
GSHHG shorelines, L6 (Antarctic grounding line)|l|-180/180/-90/-60|-W -A0/1/1+ag
GSHHG borders, L1 (national)|l|-180/180/-90/90|-N1
Preview coastlines|c|-180/180/-90/90|-W -A0/1/1+as
Preview lakes|c|-180/180/-90/90|-W -A0/2/2
Preview Antarctica|c|-180/180/-90/-60|-W -A0/1/1+ag
Preview borders|c|-180/180/-90/90|-N1
LIST
echo "Coastlines made in $folder"
