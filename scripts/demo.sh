#!/usr/bin/env bash
# The main job on the built-in simulated kit: program examples/blink.hex into
# a simulated AT89S52 and verify it. With a display the window does it
# (started with the file, it programs unattended and closes after the reset
# notice); without one kavro-cli runs the same job.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
hex="$root/examples/blink.hex"

# A scratch settings folder: COM1 is the simulated kit, a short bit phase.
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
mkdir -p "$config/KAVRO"
cat > "$config/KAVRO/KAVRO.ini" <<INI
[SETUP]
Port=1
Prodleva=10

[PORTS]
COM1=sim:AT89S52,flash=$config/flash.bin
INI
export XDG_CONFIG_HOME="$config"

cli="$build/cli/kavro-cli"
window="$build/app/kavro"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$window" ]; then
    echo "demo: the window programs $hex on the simulated AT89S52"
    "$window" "$hex"
    exit 0
fi

echo "demo: kavro-cli on the simulated AT89S52 (no display for the window)"
"$cli" identify
"$cli" write "$hex"
readback="$(cd "$build" && pwd)/demo-readback.bin"
"$cli" read "$readback"
echo "demo: done; the whole flash is read back into $readback"
