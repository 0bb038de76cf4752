#!/bin/sh
# Cross-builds KAVRO for Windows with mingw-w64 and runs its tests under wine
# in a fresh prefix inside the build tree, then builds the installer and
# tries it (scripts/sign-test.sh, scripts/installer-test.sh). Exits non-zero when the build or a
# test fails.
#
#   scripts/wine-tests.sh [build-dir]      (default: build-win)
#
# Environment: KAVRO_WINE (wine64 binary), KAVRO_WINE_JOBS (parallel build
# jobs and tests).
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-"$source_dir/build-win"}
jobs=${KAVRO_WINE_JOBS:-$(nproc 2>/dev/null || echo 2)}

wine=${KAVRO_WINE:-}
if [ -z "$wine" ]; then
    for candidate in wine64 /usr/lib/wine/wine64 /usr/lib64/wine/wine64 wine; do
        if command -v "$candidate" >/dev/null 2>&1; then
            wine=$(command -v "$candidate")
            break
        fi
    done
fi
if [ -z "$wine" ]; then
    echo "wine-tests: wine64 not found (Debian package wine64)" >&2
    exit 1
fi
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
prefix="$build_dir/wineprefix"

# Every wine start of the build and the tests uses this prefix; no dialog
# asks to install Mono or Gecko.
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

cleanup() {
    timeout 30 "$wineserver" -k >/dev/null 2>&1 || true
}
trap cleanup EXIT

cleanup
rm -rf "$prefix"
echo "wine-tests: creating $prefix with $("$wine" --version)"
if ! timeout 300 "$wine" wineboot -i </dev/null >"$build_dir/wineboot.log" 2>&1; then
    echo "wine-tests: wineboot failed:" >&2
    cat "$build_dir/wineboot.log" >&2
    exit 1
fi
# wine reads its own fonts (Debian: fonts-wine; "MS Sans Serif" for the
# window) only from the prefix's font folder.
[ ! -d /usr/share/wine/fonts ] || cp /usr/share/wine/fonts/* "$prefix/drive_c/windows/Fonts/"

# Wine maps COMn to the host's serial devices (/dev/ttyS<n-1>, USB ports);
# the tests must never drive the lines of this machine's ports. Every COM
# port is made a device that is no serial port, except the test port: a
# fresh pseudo-terminal master on each open. The registry keeps wine's
# mount manager from mapping the host's ports again when it starts.
test_port=9
{
    printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
    n=1
    while [ "$n" -le 256 ]; do
        if [ "$n" -eq "$test_port" ]; then
            printf '"COM%d"="/dev/ptmx"\n' "$n"
        else
            printf '"COM%d"="/dev/null"\n' "$n"
        fi
        n=$((n + 1))
    done
    # The window tests run in the process on wine's null display driver:
    # real windows and controls, no X server.
    printf '\n[HKEY_CURRENT_USER\\Software\\Wine\\Drivers]\n"Graphics"="null"\n'
} >"$build_dir/wine-ports.reg"
timeout 120 "$wine" regedit /S "Z:$(printf '%s' "$build_dir/wine-ports.reg" | tr / '\\')" </dev/null >/dev/null 2>&1
timeout 60 "$wineserver" -k >/dev/null 2>&1 || true
timeout 120 "$wineserver" -w >/dev/null 2>&1 || true

# One server and one set of wine's own services for the whole run. They are
# started here with their output going nowhere: started by the first test
# they would inherit its output pipe and keep the test runner waiting.
"$wineserver" -p </dev/null >/dev/null 2>&1
timeout 120 "$wine" wineboot </dev/null >/dev/null 2>&1
n=1
while [ "$n" -le 256 ]; do
    [ "$n" -eq "$test_port" ] || ln -sfn /dev/null "$prefix/dosdevices/com$n"
    n=$((n + 1))
done

cmake -S "$source_dir" -B "$build_dir" -G Ninja \
    --toolchain "$source_dir/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Debug \
    -DKAVRO_APP=OFF -DKAVRO_BENCH=OFF \
    "-DCMAKE_CROSSCOMPILING_EMULATOR=env;WINEPREFIX=$prefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;KAVRO_TEST_COM_PORT=COM$test_port;$wine" \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST
cmake --build "$build_dir" -j "$jobs"
# Under parallel load wine now and then fails to start a test's process: the
# test then "fails" at once, with no output at all. Such a start is tried
# again (up to three times); a test that fails for real fails every time.
ctest --test-dir "$build_dir" --output-on-failure --timeout 300 -j "$jobs" --repeat until-pass:3

# The installer, signed with a throwaway certificate, then tried in a
# prefix of its own.
"$source_dir/scripts/sign-test.sh" "$build_dir"
cleanup
"$source_dir/scripts/installer-test.sh" "$build_dir"
