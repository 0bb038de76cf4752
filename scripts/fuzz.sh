#!/usr/bin/env bash
# Builds the HEX parser's libFuzzer target with clang and runs it for a bounded
# time from the seed corpus (the fuzz_intel_hex_run target). Fails on any
# crash or sanitizer report.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)

CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKAVRO_FUZZ=ON -DKAVRO_FUZZ_SECONDS="$seconds" -DKAVRO_APP=OFF -DKAVRO_TESTS=OFF -DKAVRO_BENCH=OFF >/dev/null
echo "fuzz: LoadIntelHex for ${seconds} s"
cmake --build "$build" --target fuzz_intel_hex_run
echo "fuzz: no crash"
