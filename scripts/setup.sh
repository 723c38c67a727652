#!/usr/bin/env bash
# Installs, through apt-get, whatever building, testing and running Quorvane needs
# and is not installed yet. Safe to run again: it does nothing when all is there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config file dpkg-dev
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-charts-dev libqt6opengl6-dev libgl1-mesa-dev
  libsqlite3-dev sqlite3
  libisal-dev libzip-dev zlib1g-dev libxlsxwriter-dev python3-openpyxl
  libicu-dev libopencc-dev unicode-data python3
  mdbtools-dev libglib2.0-dev
  fonts-noto-cjk qt6-translations-l10n
  xvfb xauth xdotool imagemagick poppler-utils
  appstream desktop-file-utils
)

# The fuzz target (QUORVANE_FUZZ) is built and run by hand: its compiler only
# when asked for, as in `scripts/setup.sh --fuzz`.
if [[ ${1:-} == --fuzz ]]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
