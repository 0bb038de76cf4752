#!/usr/bin/env bash
# Builds the HEX parser's libFuzzer target with clang and runs it for a bounded
# time from the seed corpus. Fails on any crash or sanitizer report.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)

if [ ! -f "$build/build.ninja" ]; then
    CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKAVRO_FUZZ=ON -DKAVRO_APP=OFF -DKAVRO_TESTS=OFF -DKAVRO_BENCH=OFF
fi
cmake --build "$build" --target fuzz_intel_hex

corpus="$build/fuzz-corpus"
mkdir -p "$corpus"
seeds="$root/tests/data/image/fuzz_seeds"
args=("$corpus")
[ -d "$seeds" ] && args+=("$seeds")
echo "fuzz: LoadIntelHex for ${seconds} s"
"$build/image/fuzz_intel_hex" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "${args[@]}"
echo "fuzz: no crash"
