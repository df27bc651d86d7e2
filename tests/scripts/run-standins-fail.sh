#!/usr/bin/env bash
# scripts/run.sh with the stand-ins made to fail, once crashing at start and once
# running without ever writing their settings file: each time it must stop with
# an error and never start the program. Needs the release build (run.sh's own).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Loaded by every node process; it acts only in the stand-ins' one.
cat >"$work/crash.mjs" <<'JS'
if (process.argv[1]?.endsWith('/tests/standins/run.mjs')) {
  console.error('stand-ins made to fail');
  process.exit(3);
}
JS
cat >"$work/stall.mjs" <<'JS'
if (process.argv[1]?.endsWith('/tests/standins/run.mjs')) {
  setInterval(() => {}, 1000);
  await new Promise(() => {});
}
JS
failed=0
for mode in crash stall; do
  rc=0
  KESTRELBAY_SETTINGS="$work/none.json" NODE_OPTIONS="--import=$work/$mode.mjs" DISPLAY='' WAYLAND_DISPLAY='' \
    timeout 300 bash "$root/scripts/run.sh" >"$work/$mode.log" 2>&1 || rc=$?
  want="the stand-ins ended at start"
  [[ $mode == stall ]] && want="the stand-ins wrote no kestrelbay-settings.json"
  if ((rc == 0 || rc == 124)) || ! grep -q "$want" "$work/$mode.log" || grep -q "starting Kestrelbay" "$work/$mode.log"; then
    echo "run.sh with the stand-ins made to fail ($mode): exit $rc" >&2
    cat "$work/$mode.log" >&2
    failed=1
  fi
  # nothing of the local run may be left behind either
  for _ in $(seq 50); do
    pgrep -f "tests/standins/(run\.mjs|upload_server\.py) $root/build/local-run" >/dev/null || break
    sleep 0.1
  done
  if pgrep -f "tests/standins/(run\.mjs|upload_server\.py) $root/build/local-run" >/dev/null; then
    echo "run.sh ($mode) left a stand-in running" >&2
    failed=1
  fi
done
((failed == 0)) && echo "run.sh stops when the stand-ins fail: 2 passed, 0 failed"
exit "$failed"
