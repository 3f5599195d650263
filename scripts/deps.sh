#!/usr/bin/env bash
# Installs the Debian 12 packages a purpose needs; does nothing when all is there already.
#   scripts/deps.sh run     building and running both programs (the default)
#   scripts/deps.sh test    the above, plus the test suite, the sanitizer build and the fuzzers
#   scripts/deps.sh bench   the above for running, plus the benchmarks' peers and tools
#   scripts/deps.sh package the above for running, plus building, checking and testing the Debian package
set -euo pipefail
purpose="${1:-run}"
run=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-webengine-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins qt6-wayland
    qt6-translations-l10n libxcb1-dev libgl-dev
)
# Private network namespaces, loopback TLS, clang's sanitizers and libFuzzer, the displays and
# tools the end-to-end test drives the installed programs with, and the polkit and system bus the
# administrator helper's test starts.
test=(
    iproute2 util-linux python3 openssl
    clang-14 libclang-rt-14-dev
    xvfb xauth xdotool x11-utils libx11-6 imagemagick desktop-file-utils weston
    polkitd pkexec dbus
)
# The package's build and its checks, the users the installed programs are tested as, and the
# display, tools and namespaces of their end-to-end test.
package=(
    debhelper dpkg-dev librsvg2-bin python3 qt6-translations-l10n
    lintian appstream desktop-file-utils man-db systemd passwd bash-completion
    iproute2 util-linux xvfb xauth xdotool x11-utils libx11-6 polkitd pkexec dbus
)
# Peak memory, rm as the named peer, and a private X server (clicked through its test extension)
# for the window benchmarks.
bench=(time coreutils python3 xvfb util-linux iproute2 libx11-6 libxtst6 libxdamage1)
case "$purpose" in
run) packages=("${run[@]}") ;;
test) packages=("${run[@]}" "${test[@]}") ;;
bench) packages=("${run[@]}" "${bench[@]}") ;;
package) packages=("${run[@]}" "${package[@]}") ;;
*)
    echo "usage: $0 [run|test|bench|package]" >&2
    exit 2
    ;;
esac
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
