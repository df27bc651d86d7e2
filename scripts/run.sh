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
if [[ ! -x build/release/kestrelbay ]]; then
  echo "Kestrelbay: the first build takes several minutes (packages, the page, then the program); later runs start in seconds"
fi
step() { echo "==> $*"; }

# Each step is skipped when what it makes is newer than everything it is made
# from, so a rerun with nothing changed goes straight to the window.
# The build's and the local run's only (scripts/debian-packages-run.txt): no server of the system's.
step "Debian packages"
bash scripts/install-deps.sh
source scripts/node-env.sh
kb_npm_ci ui
if [[ -f ui/dist/index.html ]] &&
  [[ -z "$(find ui/src ui/public ui/index.html ui/package-lock.json ui/vite.config.ts ui/tsconfig.json -newer ui/dist/index.html -print -quit)" ]]; then
  step "ui: the page is up to date"
else
  step "ui: building the page"
  (cd ui && npm run build)
fi
# The build tree configures itself again when a CMake file changes.
if [[ ! -f build/release/build.ninja ]]; then
  step "program: configuring the release build"
  cmake --preset release
fi
step "program: building (only what changed)"
cmake --build --preset release -j "$(nproc)"
if [[ $local_run == 0 ]]; then
  step "starting Kestrelbay"
  exec ./build/release/kestrelbay "$@"
fi

kb_npm_ci tests/standins
step "starting the local upload server, the stand-ins and the local update site"
state="$root/build/local-run"
mkdir -p "$state"
rm -f "$state/kestrelbay-settings.json" "$state/upload-server.json"
# Each helper must be running and have written its file before the program
# starts: without the stand-ins' settings it would reach the real services.
fail_local() {
  echo "Kestrelbay: $1; not starting the program (it would reach the real services)" >&2
  exit 1
}
wait_for() {  # FILE PID WHAT
  local _ rc=0
  for _ in $(seq 600); do
    [[ -s "$1" ]] && return 0
    kill -0 "$2" 2>/dev/null || { wait "$2" || rc=$?; fail_local "$3 ended at start (exit $rc)"; }
    sleep 0.1
  done
  fail_local "$3 wrote no $(basename "$1") within 60 s"
}
# The upload server: explicit FTPS on 127.0.0.1 (port 4001 when free) with a
# sample account; its throw-away CA is trusted through SSL_CERT_FILE.
/usr/bin/python3 tests/standins/upload_server.py "$state" &
upload=$!
trap 'kill "$upload" 2>/dev/null || true' EXIT
wait_for "$state/upload-server.json" "$upload" "the local upload server"
cat /etc/ssl/certs/ca-certificates.crt "$state/upload-tls/ca.crt" > "$state/upload-tls/trusted.pem" 2>/dev/null ||
  cp "$state/upload-tls/ca.crt" "$state/upload-tls/trusted.pem"
KESTRELBAY_LOCAL_UPLOAD_HOST=127.0.0.1 KESTRELBAY_LOCAL_TLS_DIR="$state/upload-tls" node tests/standins/run.mjs "$state/kestrelbay-settings.json" &
standins=$!
trap 'kill "$standins" "$upload" 2>/dev/null || true' EXIT
wait_for "$state/kestrelbay-settings.json" "$standins" "the stand-ins"
node -e 'JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"))' "$state/kestrelbay-settings.json" 2>/dev/null ||
  fail_local "the stand-ins' settings file $state/kestrelbay-settings.json is not JSON"
# A home of its own (scripts/local-run-env.sh): the sample shoots, media and
# sign-in never mix with a real one, and nothing is written outside build/local-run.
step "starting Kestrelbay (home: $state/home)"
bash scripts/local-run-env.sh "$state" \
  env SSL_CERT_FILE="$state/upload-tls/trusted.pem" KESTRELBAY_SETTINGS="$state/kestrelbay-settings.json" \
  ./build/release/kestrelbay "$@"
