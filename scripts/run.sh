#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Without an
# installation settings file the program runs against local stand-ins of the
# maker's server and Google, with sample bookings, in a home of its own.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
settings="${KESTRELBAY_SETTINGS:-$root/build/release/kestrelbay-settings.json}"
if [[ -f "$settings" ]]; then
  echo "Kestrelbay: running against the real services of $settings"
  local_run=0
else
  echo "Kestrelbay: no installation settings file ($settings): running against local stand-ins with sample bookings"
  local_run=1
fi
bash scripts/install-deps.sh
(cd ui && npm ci --no-audit --no-fund && npm run build)
cmake --preset release
cmake --build --preset release -j "$(nproc)"
if [[ $local_run == 0 ]]; then
  exec ./build/release/kestrelbay "$@"
fi

(cd tests/standins && npm ci --no-audit --no-fund)
state="$root/build/local-run"
mkdir -p "$state/home"
rm -f "$state/kestrelbay-settings.json" "$state/upload-server.json"
# The upload server: explicit FTPS on 127.0.0.1 (port 4001 when free) with a
# sample account; its throw-away CA is trusted through SSL_CERT_FILE.
/usr/bin/python3 tests/standins/upload_server.py "$state" &
upload=$!
trap 'kill "$upload" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [[ -s "$state/upload-server.json" ]] && break; sleep 0.1; done
cat /etc/ssl/certs/ca-certificates.crt "$state/upload-tls/ca.crt" > "$state/upload-tls/trusted.pem" 2>/dev/null ||
  cp "$state/upload-tls/ca.crt" "$state/upload-tls/trusted.pem"
KESTRELBAY_LOCAL_UPLOAD_HOST=127.0.0.1 node tests/standins/run.mjs "$state/kestrelbay-settings.json" &
standins=$!
trap 'kill "$standins" "$upload" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [[ -s "$state/kestrelbay-settings.json" ]] && break; sleep 0.1; done
# A home of its own, so the stand-ins' sign-in never mixes with a real one.
SSL_CERT_FILE="$state/upload-tls/trusted.pem" KESTRELBAY_SETTINGS="$state/kestrelbay-settings.json" \
  XDG_CONFIG_HOME="$state/home/config" XDG_DATA_HOME="$state/home/data" XDG_CACHE_HOME="$state/home/cache" \
  ./build/release/kestrelbay "$@"
