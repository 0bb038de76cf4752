#!/usr/bin/env bash
# Builds the Debian package in a build directory, unpacks it into a scratch
# root with dpkg -x and runs the unpacked kavro-cli from there.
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

expected=(usr/bin/kavro-cli
          usr/share/man/man1/kavro-cli.1
          usr/share/bash-completion/completions/kavro-cli)
if [ -x "$build/app/kavro" ]; then
    expected+=(usr/bin/kavro
               usr/share/applications/kavro.desktop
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
