#!/bin/sh
# Signs Windows programs in place (Authenticode, osslsigncode) when a
# certificate and its key are given in the environment; without them it
# says so and leaves the files as they are.
#
#   scripts/sign-win.sh FILE.exe...
#
# Environment:
#   KAVRO_SIGN_CERT       the certificate (chain), PEM or DER
#   KAVRO_SIGN_KEY        its private key, PEM or DER
#   KAVRO_SIGN_PASSWORD_FILE  a file holding the key's password (optional)
#   KAVRO_SIGN_TIMESTAMP  a time-stamping server's URL (optional; a release
#                         should have one, so that the signature outlives
#                         the certificate)
set -eu

if [ -z "${KAVRO_SIGN_CERT:-}" ] || [ -z "${KAVRO_SIGN_KEY:-}" ]; then
    echo "sign-win: no KAVRO_SIGN_CERT and KAVRO_SIGN_KEY, not signed: $*"
    exit 0
fi
command -v osslsigncode >/dev/null 2>&1 || {
    echo "sign-win: osslsigncode not found (Debian package osslsigncode)" >&2
    exit 1
}
for file in "$@"; do
    set -- -certs "$KAVRO_SIGN_CERT" -key "$KAVRO_SIGN_KEY" -h sha256 -n KAVRO
    [ -z "${KAVRO_SIGN_PASSWORD_FILE:-}" ] || set -- "$@" -readpass "$KAVRO_SIGN_PASSWORD_FILE"
    [ -z "${KAVRO_SIGN_TIMESTAMP:-}" ] || set -- "$@" -ts "$KAVRO_SIGN_TIMESTAMP"
    signed="$file.signed"
    rm -f "$signed"
    osslsigncode sign "$@" -in "$file" -out "$signed" >/dev/null
    mv "$signed" "$file"
    echo "sign-win: signed $file"
done
