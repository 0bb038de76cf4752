#!/bin/sh
# Tests the signing of `package-win` in a Windows build: without a
# certificate nothing is signed; with a throwaway self-signed one (openssl)
# kavro.exe, kavro-cli.exe and the installer carry signatures that
# osslsigncode verifies against it. Leaves the build's installer signed.
#
#   scripts/sign-test.sh BUILD_DIR     (a Windows build, see wine-tests.sh)
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "$1" && pwd)
work="$build_dir/sign-test"
rm -rf "$work"
mkdir -p "$work"

fail() {
    echo "sign-test: $*" >&2
    exit 1
}
verified() {
    osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1
}

# No certificate: the file stays as it was.
cp "$build_dir/cli/kavro-cli.exe" "$work/unsigned.exe"
cp "$work/unsigned.exe" "$work/left.exe"
env -u KAVRO_SIGN_CERT -u KAVRO_SIGN_KEY sh "$source_dir/scripts/sign-win.sh" "$work/left.exe" >/dev/null
cmp -s "$work/unsigned.exe" "$work/left.exe" || fail "signed without a certificate"
! verified "$work/left.exe" || fail "an unsigned program verifies"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=KAVRO throwaway signing" \
    -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
    -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1 || fail "openssl made no certificate"

echo "sign-test: package-win with a throwaway certificate"
rm -f "$build_dir"/kavro-setup-*.exe
KAVRO_SIGN_CERT="$work/cert.pem" KAVRO_SIGN_KEY="$work/key.pem" \
    cmake --build "$build_dir" --target package-win >"$work/build.log" 2>&1 ||
    fail "package-win failed (see $work/build.log)"
setup=$(ls "$build_dir"/kavro-setup-*.exe | head -n 1)
for file in "$build_dir/app/win32/setup/kavro.exe" "$build_dir/app/win32/setup/kavro-cli.exe" "$setup"; do
    verified "$file" || fail "$(basename "$file") does not verify: $(cat "$work/verify.log")"
done
echo "sign-test: passed"
