#!/usr/bin/env bash
# Installs the Debian packages the build needs (and GMT with its GSHHG
# coastlines, from which the set-up makes the default overlays); with --test also the tools the
# tests compare against and clang for the fuzz targets (--fuzz: clang alone). Quiet and quick when everything is already there.
set -euo pipefail

build_pkgs=(
  cmake ninja-build g++ ccache pkg-config lld
  zlib1g-dev libbz2-dev libjpeg-dev libpng-dev libgif-dev libtiff-dev
  libgeotiff-dev libsqlite3-dev libminizip-dev liblz4-dev libxml2-dev
  libcurl4-gnutls-dev libgnutls28-dev libgeographiclib-dev
  qt6-base-dev libgtest-dev libgmock-dev
  gmt gmt-gshhg-low
)
test_pkgs=(
  python3 python3-numpy python3-pil python3-sgp4 python3-pyorbital
  python3-pyproj python3-scipy gdal-bin python3-gdal emf2svg python3-pygac
  python3-satpy sqlite3 fonts-dejavu-core poppler-utils python3-pyshp
  python3-aiosmtpd openssl
  python3-lz4 ffmpeg
  python3-pyresample
  xvfb xdotool
  bindfs
)

# clang and its runtime libraries (libFuzzer) build the fuzz targets.
fuzz_pkgs=(clang libclang-rt-dev)

want=("${build_pkgs[@]}")
if [[ "${1:-}" == "--test" ]]; then
  want+=("${test_pkgs[@]}" "${fuzz_pkgs[@]}")
fi
if [[ "${1:-}" == "--fuzz" ]]; then
  want+=("${fuzz_pkgs[@]}")
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ "$(id -u)" -ne 0 ]]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
