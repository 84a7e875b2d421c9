#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Kestrix need.
# Runs apt-get only when something is missing; needs root (or sudo) for that.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  qt6-base-dev qt6-multimedia-dev libqt6svg6 qt6-translations-l10n libqt6sql6-sqlite
  libjpeg62-turbo-dev libssl-dev ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool imagemagick tzdata fonts-noto-color-emoji fonts-wqy-microhei
  qtkeychain-qt6-dev libsecret-1-0 gnome-keyring dbus-daemon
  desktop-file-utils appstream dpkg-dev file help2man librsvg2-bin man-db
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
