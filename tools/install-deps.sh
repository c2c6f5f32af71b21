#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, package, fuzz and benchmark.
# Idempotent: apt-get update runs only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git python3
  clang-14 libclang-rt-14-dev
  libssl-dev zlib1g-dev libdeflate-dev libspng-dev libwebp-dev libicu-dev libexpat1-dev nlohmann-json3-dev
  libheif-dev libheif1 libde265-0 libx265-199 libaom3 libdav1d6 libtiff-dev libexiv2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-image-formats-plugins libzip-dev
  libqt6svg6 adwaita-icon-theme fonts-dejavu-core desktop-file-utils
  libimage-exiftool-perl imagemagick exiv2 libjpeg-turbo-progs webp
  xvfb xauth time hyperfine
  libxcb1-dev xdotool qt6-gtk-platformtheme
  dbus-daemon at-spi2-core python3-pyatspi
  python3-dask python3-distributed python3-pandas parallel
  scdoc appstream librsvg2-bin shared-mime-info dpkg-dev file lintian
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
