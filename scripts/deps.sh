#!/usr/bin/env bash
# Installs what building and testing need on Debian 12; does nothing when all is there already.
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-webengine-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins qt6-translations-l10n libxcb1-dev
    libgl-dev iproute2 util-linux python3 openssl
    clang-14 libclang-rt-14-dev
    xvfb xauth xdotool x11-utils libx11-6 imagemagick desktop-file-utils
    weston qt6-wayland
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
