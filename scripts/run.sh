#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
(cd ui && npm ci --no-audit --no-fund && npm run build)
cmake --preset release
cmake --build --preset release -j "$(nproc)"
exec ./build/release/kestrelbay "$@"
