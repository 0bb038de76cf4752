#!/usr/bin/env bash
# Builds the Debian package in a build directory, checks it with lintian
# (any error, or a warning that the package's overrides do not explain,
# fails), unpacks it into a scratch root with dpkg -x and runs the unpacked
# kavro-cli from there.
#   scripts/package-test.sh [BUILD_DIR]     (default: build)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
out="$build/package"
rm -rf "$out"
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)

debs=("$out"/kavro_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "package test: expected one kavro_*.deb in $out" >&2
    exit 1
fi
deb=${debs[0]}
echo "package test: $(basename "$deb") depends on: $(dpkg-deb -f "$deb" Depends)"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"

# lintian: the overrides shipped in the package (usr/share/lintian/
# overrides/kavro) say why each tag they hold does not apply; information
# tags (I:, such as the hardening flags of a RelWithDebInfo build) are shown
# and pass.
if command -v lintian >/dev/null; then
    report=$(lintian -I "$deb" 2>&1 | grep -v "running with root privileges" || true)
    [ -z "$report" ] || printf '%s\n' "$report" | sed 's/^/package test: lintian: /'
    if printf '%s\n' "$report" | grep -qE '^[EW]: '; then
        echo "package test: lintian reports errors or warnings the overrides do not explain" >&2
        exit 1
    fi
    echo "package test: lintian: no errors, no unexplained warnings"
else
    echo "package test: lintian is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
fi
if [ "$(dpkg-deb -f "$deb" Recommends)" != "bash-completion" ]; then
    echo "package test: the package does not recommend bash-completion" >&2
    exit 1
fi

expected=(usr/bin/kavro-cli
          usr/share/man/man1/kavro-cli.1.gz
          usr/share/bash-completion/completions/kavro-cli
          usr/share/doc/kavro/copyright
          usr/share/doc/kavro/changelog.gz
          usr/share/doc/kavro/examples/blink.hex
          usr/share/doc/kavro/examples/blink.c)
if [ -x "$build/app/kavro" ]; then
    expected+=(usr/bin/kavro
               usr/share/man/man1/kavro.1.gz
               usr/share/applications/kavro.desktop
               usr/share/mime/packages/kavro.xml
               usr/share/icons/hicolor/scalable/apps/kavro.svg)
fi
for file in "${expected[@]}"; do
    if [ ! -f "$root/$file" ]; then
        echo "package test: $file is missing from the package" >&2
        exit 1
    fi
done

# Every library the programs need is on this machine (ours are linked in).
for program in "$root"/usr/bin/*; do
    if ldd "$program" | grep -q "not found"; then
        echo "package test: $(basename "$program") lacks libraries:" >&2
        ldd "$program" | grep "not found" >&2
        exit 1
    fi
done
desktop="$root/usr/share/applications/kavro.desktop"
if [ -f "$desktop" ] && command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop"
fi
# "Open with" offers the window for HEX and S-record files, and the package
# defines both types.
if [ -f "$desktop" ]; then
    for type in text/x-ihex text/x-srecord; do
        if ! grep -q "^MimeType=.*$type;" "$desktop" ||
           ! grep -q "type=\"$type\"" "$root/usr/share/mime/packages/kavro.xml"; then
            echo "package test: $type is not offered by the desktop entry or defined" >&2
            exit 1
        fi
    done
fi

# The examples the man pages name program as shipped.
mkdir -p "$root/config"
if ! XDG_CONFIG_HOME="$root/config" "$root/usr/bin/kavro-cli" --device sim:AT89S52 --delay 2 \
        write "$root/usr/share/doc/kavro/examples/blink.hex" >/dev/null; then
    echo "package test: the shipped example does not program the simulated chip" >&2
    exit 1
fi

version=$("$root/usr/bin/kavro-cli" --version)
want=$(dpkg-deb -f "$deb" Version)
case "$version" in
    *"$want"*) echo "package test: unpacked kavro-cli runs: $version" ;;
    *) echo "package test: unpacked kavro-cli said '$version', package version $want" >&2
       exit 1 ;;
esac

# And it works: it names the simulated chip (settings kept out of the way).
mkdir -p "$root/config"
name=$(XDG_CONFIG_HOME="$root/config" "$root/usr/bin/kavro-cli" --device sim:AT89S52 --delay 2 identify)
if [ "$name" != "Procesor: AT89S52"$'\n'"Zámek: 1" ]; then
    echo "package test: unpacked kavro-cli identify said '$name'" >&2
    exit 1
fi
echo "package test: unpacked kavro-cli identifies the simulated chip"
