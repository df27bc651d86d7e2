#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# the C++ suites under AddressSanitizer + UBSan, the real window, the installed
# package, then a short run of each fuzzer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
jobs="$(nproc)"

# The page is built first: the C++ build embeds ui/dist. The lint holds the
# page's layers (no cross-feature or upward import, no circle, one door to the shell).
(cd ui && npm ci --no-audit --no-fund && npm run build && npm run lint && npx vitest run)

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

# The real window under Xvfb, driven through WebKitWebDriver, against the stand-ins.
(cd tests/standins && npm ci --no-audit --no-fund)
# The files run side by side, each in its own network namespace (scripts/e2e.sh).
(cd tests/e2e && npm ci --no-audit --no-fund)
KESTRELBAY_BIN="$root/build/asan/kestrelbay" bash scripts/e2e.sh

# The .deb package, installed on this machine and started in a real window.
bash scripts/package-test.sh

cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs" --target fuzzers
bash scripts/run-fuzzers.sh build/fuzz "${KB_FUZZ_SECONDS:-20}"
