#!/bin/sh
# Takes docs/window-win.png: the Win32 window under wine's X11 driver on a
# virtual display (Xvfb) and an English locale, programming
# examples/blink.hex, under a name with Czech letters, on the simulated kit.
# Needs a Windows build (scripts/wine-tests.sh makes build-win).
#
#   scripts/win-screenshot.sh [build-dir] [out.png]
#
# Environment: KAVRO_WINE (wine64 binary).
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-"$source_dir/build-win"}" && pwd)
out=${2:-"$source_dir/docs/window-win.png"}
wine=${KAVRO_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

export WINEPREFIX="$build_dir/screenshot-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

winpath() {
    printf 'Z:%s' "$1" | tr / '\\'
}

timeout 30 "$wineserver" -k >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX"
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
shots=$(winpath "$build_dir/tests/win/kavro_win_window_shots.exe")
picture=$(winpath "$out")
# The example under a name with the Czech letters that code page 1252 lacks,
# on an English locale (wine makes C.UTF-8 en-US): the picture shows them.
export LC_ALL=C.UTF-8
program='C:\Příliš žluťoučký kůň.hex'

# There is no window manager on the virtual display: wine draws the frames
# itself (Managed "N"); managed windows would wait for one on every close.
xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
    set -e
    timeout 300 "$0" wineboot -i </dev/null >/dev/null 2>&1
    # wine reads its own fonts (Debian: fonts-wine) only from the prefix.
    [ ! -d /usr/share/wine/fonts ] || cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
    cp "$5" "$WINEPREFIX/drive_c/Příliš žluťoučký kůň.hex"
    timeout 60 "$0" reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1
    timeout 120 "$0" "$1" "$2" "$3"
    timeout 60 "$4" -w
' "$wine" "$shots" "$picture" "$program" "$wineserver" "$source_dir/examples/blink.hex"
echo "win-screenshot: $out"
