#!/usr/bin/env bash
# Installs the Debian packages KAVRO needs to build, test and package, skipping
# those already present. Uses sudo when not run as root.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ make pkg-config
    # FTDI adapters in synchronous bit-bang mode (libftdi1 on libusb)
    libftdi1-dev
    # Qt 6: the window
    qt6-base-dev qt6-svg-dev libqt6svg6
    # Qt's own texts (file dialog, standard buttons) in Czech
    qt6-translations-l10n
    # tests
    libgtest-dev googletest
    # fuzzing the HEX parser (libFuzzer comes with clang's runtime)
    clang libclang-rt-14-dev
    # window screenshots and tests on a virtual display
    xvfb xauth
    # the Windows build and its tests
    g++-mingw-w64-x86-64-posix wine64
    # wine's own fonts: "MS Sans Serif" for the window, Marlett for its frame
    fonts-wine
    # the Windows window's icons (SVG to PNG to ICO) and its installer
    librsvg2-bin icoutils nsis
    # signing the Windows programs and installer (and its test's certificate)
    osslsigncode openssl
    # examples: the 8051 compiler and the HEX reference converter
    sdcc srecord
    # the Debian package and its check
    dpkg-dev file lintian
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "deps: all packages present"
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "deps: installing ${missing[*]}"
$sudo apt-get update
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
