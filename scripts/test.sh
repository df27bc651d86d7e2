#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# the C++ suites under AddressSanitizer + UBSan, then a short run of each fuzzer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
jobs="$(nproc)"

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs" --target fuzzers
bash scripts/run-fuzzers.sh build/fuzz "${KB_FUZZ_SECONDS:-20}"
