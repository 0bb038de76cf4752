#!/usr/bin/env bash
# Builds the text image parsers' libFuzzer target (Intel HEX and S-records) with clang and runs it for a bounded
# time from the seed corpus (the fuzz_intel_hex_run target). Fails on any
# crash or sanitizer report.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)

CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKAVRO_FUZZ=ON -DKAVRO_FUZZ_SECONDS="$seconds" -DKAVRO_APP=OFF -DKAVRO_TESTS=OFF -DKAVRO_BENCH=OFF >/dev/null
echo "fuzz: LoadImageText (HEX and S-records) for ${seconds} s (log: $build/fuzz.log)"
if ! cmake --build "$build" --target fuzz_intel_hex_run > "$build/fuzz.log" 2>&1; then
    tail -n 60 "$build/fuzz.log"
    echo "fuzz: FAILED"
    exit 1
fi
grep -E "^(Done|stat::)" "$build/fuzz.log" || true
echo "fuzz: no crash"
