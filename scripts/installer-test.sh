#!/bin/sh
# Tests the Windows installer under wine in a scratch prefix of its own:
# a silent install, the installed kavro-cli.exe identifying the simulated
# chip, a program file opened as a double-click opens it (the window
# programs it unattended), then a silent uninstall that leaves no file of
# its own behind and keeps the user's settings.
#
#   scripts/installer-test.sh BUILD_DIR     (a Windows build, see wine-tests.sh)
#
# Environment: KAVRO_WINE (wine64 binary).
set -eu

build_dir=$(cd "$1" && pwd)
wine=${KAVRO_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
setup=$(ls "$build_dir"/kavro-setup-*.exe | head -n 1)

prefix="$build_dir/installer-prefix"
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

fail() {
    echo "installer-test: $*" >&2
    exit 1
}
cleanup() {
    timeout 30 "$wineserver" -k >/dev/null 2>&1 || true
}
trap cleanup EXIT

# A Windows path for a host path (wine's drive Z: is the host's root).
winpath() {
    printf 'Z:%s' "$1" | tr / '\\'
}
# Waits until every program of the prefix has ended (the uninstaller
# starts a copy of itself and returns at once).
settle() {
    timeout 120 "$wineserver" -w || fail "wine programs did not end"
}
# Every file of the prefix's drive C: outside wine's own folders.
files() {
    (cd "$prefix/drive_c" && find . -path ./windows -prune -o -type f -print | sort)
}

cleanup
rm -rf "$prefix"
timeout 300 "$wine" wineboot -i </dev/null >"$build_dir/installer-wineboot.log" 2>&1 ||
    fail "wineboot failed (see $build_dir/installer-wineboot.log)"
timeout 60 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
settle
files >"$build_dir/installer-before.txt"

echo "installer-test: silent install of $(basename "$setup")"
timeout 120 "$wine" "$(winpath "$setup")" /S </dev/null >/dev/null 2>&1 || fail "setup failed"
settle
dir="$prefix/drive_c/Program Files/KAVRO"
for file in kavro.exe kavro-cli.exe Uninstall.exe; do
    [ -f "$dir/$file" ] || fail "not installed: $file"
done
[ -f "$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/KAVRO.lnk" ] ||
    fail "no Start-menu shortcut"
for ext in .hex .bin; do
    "$wine" reg query "HKCR\\$ext" /ve 2>/dev/null | grep -q 'KAVRO.ProgramFile' ||
        fail "$ext is not opened with KAVRO"
done

echo "installer-test: installed kavro-cli.exe identifies sim:AT89S52"
identify=$(timeout 120 "$wine" 'C:\Program Files\KAVRO\kavro-cli.exe' --device sim:AT89S52 --delay 1 identify \
    </dev/null 2>&1) || fail "kavro-cli.exe identify failed: $identify"
printf '%s\n' "$identify" | grep -q 'AT89S52' || fail "kavro-cli.exe did not name the chip: $identify"

echo "installer-test: a double-clicked HEX file is programmed unattended"
KAVRO_OPEN_BY_ASSOCIATION=1 timeout 300 "$wine" "$(winpath "$build_dir/tests/win/test_win_program.exe")" \
    --gtest_filter='ProgramTest.FileOnTheCommandLineIsProgrammedAndTheProgramEnds' </dev/null ||
    fail "the file association did not program the file"
settle

# The user's settings, as a run of the window leaves them.
timeout 60 "$wine" reg add 'HKCU\KAVRO\SETUP' /v Verifikace /d 0 /f >/dev/null 2>&1
settle

echo "installer-test: silent uninstall"
timeout 120 "$wine" 'C:\Program Files\KAVRO\Uninstall.exe' /S </dev/null >/dev/null 2>&1 || fail "uninstall failed"
settle
# The uninstaller ran as a copy of itself in the temporary folder, which
# Windows deletes at the next start; so does wine's restart.
timeout 120 "$wine" wineboot -r </dev/null >/dev/null 2>&1 || true
settle
files >"$build_dir/installer-after.txt"
if ! diff "$build_dir/installer-before.txt" "$build_dir/installer-after.txt" >"$build_dir/installer-left.txt"; then
    fail "the uninstaller left files behind: $(cat "$build_dir/installer-left.txt")"
fi
[ ! -d "$dir" ] || fail "the uninstaller left $dir"
"$wine" reg query 'HKCR\KAVRO.ProgramFile' >/dev/null 2>&1 && fail "the uninstaller left the file type"
"$wine" reg query 'HKCR\.hex' /ve 2>/dev/null | grep -q 'KAVRO' && fail "the uninstaller left .hex with KAVRO"
"$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KAVRO' >/dev/null 2>&1 &&
    fail "the uninstaller left its uninstall entry"
"$wine" reg query 'HKCU\KAVRO\SETUP' /v Verifikace 2>/dev/null | grep -q 'Verifikace' ||
    fail "the uninstaller took the user's settings"
echo "installer-test: passed"
