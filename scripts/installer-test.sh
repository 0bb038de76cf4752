#!/bin/sh
# Tests the Windows installer under wine in a scratch prefix of its own:
# - a silent install over file types another program owns (.hex) and an
#   earlier KAVRO installer took over (.bin): the context menu gets its two
#   verbs, the double-click action stays (.bin's earlier one comes back);
#   the installed kavro-cli.exe identifies the simulated chip; the
#   "Naprogramovat v KAVRO" verb's command programs a file unattended;
# - with kavro-cli.exe running, neither a new install nor the uninstaller
#   changes anything: both ask in Czech to close KAVRO and, cancelled or
#   silent, end with exit code 2;
# - a reinstall that leaves the verbs out and adds kavro-cli to the user's
#   PATH, once however often it runs, and a plain silent update after it
#   that keeps both choices; the uninstall entry's size;
# - a silent uninstall that leaves the file types, the user's PATH and the
#   prefix's files as they were, and the user's settings;
# - an install into a new folder below an existing one: the registered quiet
#   uninstall (in place) ends with 0 and removes the folders it made, not the
#   one that was there.
#
#   scripts/installer-test.sh BUILD_DIR     (a Windows build, see wine-tests.sh)
#
# Environment: KAVRO_WINE (wine64 binary).
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "$1" && pwd)
wine=${KAVRO_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
setup=$(ls "$build_dir"/kavro-setup-*.exe | head -n 1)

prefix="$build_dir/installer-prefix"
work="$build_dir/installer-test"
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

fail() {
    echo "installer-test: $*" >&2
    exit 1
}
running=""
cleanup() {
    [ -z "$running" ] || kill "$running" 2>/dev/null || true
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
reg() {
    timeout 60 "$wine" reg "$@" </dev/null 2>/dev/null | tr -d '\r'
}
# A registry key with everything below it, as regedit writes it ("" when
# it is missing).
snapshot() {
    rm -f "$work/export.reg"
    timeout 60 "$wine" reg export "$1" "$(winpath "$work/export.reg")" /y </dev/null >/dev/null 2>&1 || return 0
    iconv -f UTF-16 -t UTF-8 "$work/export.reg" | tr -d '\r' | sed 1d
}
install_silently() {
    timeout 120 "$wine" "$(winpath "$setup")" /S "$@" </dev/null >/dev/null 2>&1
}
installed='C:\Program Files\KAVRO'
dir="$prefix/drive_c/Program Files/KAVRO"
menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
verbs_of() {
    printf 'HKCR\\SystemFileAssociations\\%s\\shell' "$1"
}
user_path() {
    reg query 'HKCU\Environment' /v Path | sed -n 's/^ *Path *REG_[A-Z_]* *//p'
}

cleanup
rm -rf "$prefix" "$work"
mkdir -p "$work"
timeout 300 "$wine" wineboot -i </dev/null >"$build_dir/installer-wineboot.log" 2>&1 ||
    fail "wineboot failed (see $build_dir/installer-wineboot.log)"
reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
# .hex belongs to another program; an earlier KAVRO installer made itself
# .bin's double-click action and kept the earlier one ("binfile").
reg add 'HKCR\.hex' /ve /d hexfile /f >/dev/null
reg add 'HKCR\hexfile\shell\open\command' /ve /d 'notepad.exe "%1"' /f >/dev/null
reg add 'HKCR\.bin' /ve /d KAVRO.ProgramFile /f >/dev/null
reg add 'HKCR\.bin\OpenWithProgids' /v KAVRO.ProgramFile /d '' /f >/dev/null
reg add 'HKCR\KAVRO.ProgramFile\shell\open\command' /ve /d '"C:\Program Files\KAVRO\kavro.exe" "%1"' /f >/dev/null
reg add 'HKLM\Software\KAVRO Setup' /v Previous.bin /d binfile /f >/dev/null
reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d 'C:\tools;%USERPROFILE%\bin' /f >/dev/null
settle
files >"$work/files-before.txt"
snapshot 'HKCR\.hex' >"$work/hex-before.txt"
path_before=$(user_path)

echo "installer-test: silent install of $(basename "$setup")"
install_silently || fail "setup failed"
settle
for file in kavro.exe kavro-cli.exe Uninstall.exe; do
    [ -f "$dir/$file" ] || fail "not installed: $file"
done
[ -f "$menu/KAVRO.lnk" ] || fail "no Start-menu shortcut"
[ -f "$menu/Nastavení KAVRO.lnk" ] || fail "no Start-menu shortcut to the settings"
for ext in .hex .bin; do
    verbs=$(snapshot "$(verbs_of $ext)")
    for expected in '@="Otevřít v KAVRO"' '@="Naprogramovat v KAVRO"' \
        '@="\"C:\\Program Files\\KAVRO\\kavro.exe\" --open \"%1\""' \
        '@="\"C:\\Program Files\\KAVRO\\kavro.exe\" \"%1\""'; do
        printf '%s\n' "$verbs" | grep -qF "$expected" || fail "$ext: no verb with $expected: $verbs"
    done
done
snapshot 'HKCR\.hex' | cmp -s - "$work/hex-before.txt" || fail "the install changed .hex: $(snapshot 'HKCR\.hex')"
snapshot 'HKCR\.bin' >"$work/bin-installed.txt"
grep -qx '@="binfile"' "$work/bin-installed.txt" || fail ".bin's double-click action is not given back"
grep -q 'KAVRO' "$work/bin-installed.txt" && fail ".bin still names KAVRO: $(cat "$work/bin-installed.txt")"
[ -z "$(snapshot 'HKCR\KAVRO.ProgramFile')" ] || fail "the earlier file type is left"
[ "$(user_path)" = "$path_before" ] || fail "PATH changed without being asked: $(user_path)"

echo "installer-test: installed kavro-cli.exe identifies sim:AT89S52"
identify=$(timeout 120 "$wine" "$installed\\kavro-cli.exe" --device sim:AT89S52 --delay 1 identify \
    </dev/null 2>&1) || fail "kavro-cli.exe identify failed: $identify"
printf '%s\n' "$identify" | grep -q 'AT89S52' || fail "kavro-cli.exe did not name the chip: $identify"

echo "installer-test: the verb \"Naprogramovat v KAVRO\" programs a HEX file unattended"
KAVRO_PROGRAM_BY_VERB=1 timeout 300 "$wine" "$(winpath "$build_dir/tests/win/test_win_program.exe")" \
    --gtest_filter='ProgramTest.FileOnTheCommandLineIsProgrammedAndTheProgramEnds' </dev/null ||
    fail "the verb's command did not program the file"
settle

echo "installer-test: neither setup nor uninstaller touches a running KAVRO"
# kavro-cli.exe waits for the chip's removal until it is ended; the line
# read from the pipe says it runs.
mkfifo "$work/running"
"$wine" "$installed\\kavro-cli.exe" --device sim:AT89S52 --delay 1 produce "$(winpath "$source_dir/examples/blink.hex")" \
    </dev/null >"$work/running" 2>/dev/null &
running=$!
timeout 120 grep -q -m 1 'Vyjměte procesor' "$work/running" || fail "kavro-cli.exe did not start"
cat "$work/running" >/dev/null &
code=0
install_silently || code=$?
[ "$code" -eq 2 ] || fail "setup over a running KAVRO ended with $code, not 2"
code=0
# In place (_?=, the rest of the command line unquoted), not as the copy
# of itself it starts elsewhere and returns at once: its own exit code.
printf '"%s\\Uninstall.exe" /S _?=%s\r\nexit /b %%ERRORLEVEL%%\r\n' "$installed" "$installed" >"$work/uninstall.bat"
timeout 120 "$wine" cmd /c "$(winpath "$work/uninstall.bat")" </dev/null >/dev/null 2>&1 || code=$?
[ "$code" -eq 2 ] || fail "uninstalling a running KAVRO ended with $code, not 2"
# Not silent: the Czech request to close KAVRO, cancelled.
# Sets code and boxes (the texts of the boxes shown).
answer() {
    code=0
    timeout 150 "$wine" "$(winpath "$build_dir/tests/win/kavro_win_box_answer.exe")" 2 "$@" \
        </dev/null >"$work/boxes.txt" 2>/dev/null || code=$?
    boxes=$(tr -d '\r' <"$work/boxes.txt")
}
answer "$(winpath "$setup")"
[ "$code" -eq 2 ] || fail "setup over a running KAVRO, cancelled, ended with $code, not 2"
[ "$boxes" = "$(printf 'KAVRO je spuštěn (okno KAVRO nebo kavro-cli). Instalace nemůže přepsat jeho soubory.\n\nZavřete prosím KAVRO a zkuste to znovu.')" ] ||
    fail "setup over a running KAVRO said: $boxes"
answer "$installed\\Uninstall.exe" "_?=$installed"
[ "$code" -eq 2 ] || fail "uninstalling a running KAVRO, cancelled, ended with $code, not 2"
printf '%s\n' "$boxes" | grep -q '^KAVRO je spuštěn (okno KAVRO nebo kavro-cli). Odinstalace nemůže odstranit jeho soubory.$' ||
    fail "uninstalling a running KAVRO said: $boxes"
for file in kavro.exe kavro-cli.exe Uninstall.exe; do
    [ -f "$dir/$file" ] || fail "with KAVRO running, $file went"
done
[ -n "$(snapshot 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KAVRO')" ] ||
    fail "with KAVRO running, the uninstall entry went"
kill "$running"
wait "$running" 2>/dev/null || true
running=""
settle

echo "installer-test: a reinstall without the verbs, with kavro-cli in PATH (twice)"
install_silently /NOCONTEXTMENU /ADDTOPATH || fail "setup without verbs failed"
settle
install_silently /NOCONTEXTMENU /ADDTOPATH || fail "setup without verbs failed"
settle
for ext in .hex .bin; do
    [ -z "$(snapshot "HKCR\\SystemFileAssociations\\$ext")" ] ||
        fail "$ext keeps the verbs left out: $(snapshot "HKCR\\SystemFileAssociations\\$ext")"
done
[ "$(user_path)" = "$path_before;$installed" ] || fail "PATH is not the earlier one and kavro-cli's: $(user_path)"

echo "installer-test: a plain silent update keeps the choices made before"
install_silently || fail "the update failed"
settle
for ext in .hex .bin; do
    [ -z "$(snapshot "HKCR\\SystemFileAssociations\\$ext")" ] ||
        fail "the update brought back $ext's verbs: $(snapshot "HKCR\\SystemFileAssociations\\$ext")"
done
[ "$(user_path)" = "$path_before;$installed" ] || fail "the update changed PATH: $(user_path)"
size=$(reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KAVRO' /v EstimatedSize |
    sed -n 's/^ *EstimatedSize *REG_DWORD *//p' | tr -d '\r')
[ -n "$size" ] && [ $((size)) -gt 0 ] || fail "the uninstall entry has no size: $size"

# The user's settings, as a run of the window leaves them.
reg add 'HKCU\KAVRO\SETUP' /v Verifikace /d 0 /f >/dev/null
settle

echo "installer-test: silent uninstall"
timeout 120 "$wine" "$installed\\Uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "uninstall failed"
settle
# The uninstaller ran as a copy of itself in the temporary folder, which
# Windows deletes at the next start; so does wine's restart.
timeout 120 "$wine" wineboot -r </dev/null >/dev/null 2>&1 || true
settle
files >"$work/files-after.txt"
if ! diff "$work/files-before.txt" "$work/files-after.txt" >"$work/files-left.txt"; then
    fail "the uninstaller left files behind: $(cat "$work/files-left.txt")"
fi
[ ! -d "$dir" ] || fail "the uninstaller left $dir"
snapshot 'HKCR\.hex' | cmp -s - "$work/hex-before.txt" || fail "the uninstaller changed .hex: $(snapshot 'HKCR\.hex')"
snapshot 'HKCR\.bin' | cmp -s - "$work/bin-installed.txt" || fail "the uninstaller changed .bin: $(snapshot 'HKCR\.bin')"
[ -z "$(snapshot 'HKCR\SystemFileAssociations\.hex')" ] || fail "the uninstaller left the verbs"
[ "$(user_path)" = "$path_before" ] || fail "the uninstaller left PATH as $(user_path)"
[ -z "$(snapshot 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KAVRO')" ] ||
    fail "the uninstaller left its uninstall entry"
[ -z "$(snapshot 'HKLM\Software\KAVRO Setup')" ] || fail "the uninstaller left its own notes"
reg query 'HKCU\KAVRO\SETUP' /v Verifikace | grep -q 'Verifikace' || fail "the uninstaller took the user's settings"

echo "installer-test: an install below an existing folder, without the verbs"
mkdir -p "$prefix/drive_c/Tools"
install_silently /NOCONTEXTMENU '/D=C:\Tools\Chips\KAVRO' || fail "setup into C:\\Tools\\Chips\\KAVRO failed"
settle
[ -f "$prefix/drive_c/Tools/Chips/KAVRO/kavro.exe" ] || fail "not installed into C:\\Tools\\Chips\\KAVRO"
[ -z "$(snapshot 'HKCR\SystemFileAssociations\.hex')" ] || fail "verbs registered though left out"
# As a package manager uninstalls: the registered quiet command, in place,
# its exit code its own; what runs cannot be deleted goes at the restart.
quiet=$(reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KAVRO' /v QuietUninstallString |
    sed -n 's/^ *QuietUninstallString *REG_SZ *//p')
[ "$quiet" = '"C:\Tools\Chips\KAVRO\Uninstall.exe" /S _?=C:\Tools\Chips\KAVRO' ] ||
    fail "quiet uninstall command: $quiet"
printf '%s\r\nexit /b %%ERRORLEVEL%%\r\n' "$quiet" >"$work/uninstall.bat"
code=0
timeout 120 "$wine" cmd /c "$(winpath "$work/uninstall.bat")" </dev/null >/dev/null 2>&1 || code=$?
[ "$code" -eq 0 ] || fail "the quiet uninstall ended with $code"
settle
timeout 120 "$wine" wineboot -r </dev/null >/dev/null 2>&1 || true
settle
[ ! -d "$prefix/drive_c/Tools/Chips" ] || fail "the uninstaller left the folders it made"
[ -d "$prefix/drive_c/Tools" ] || fail "the uninstaller removed C:\\Tools, which it did not make"
echo "installer-test: passed"
