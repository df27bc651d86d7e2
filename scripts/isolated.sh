#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only a loopback, so test
# runs side by side on one machine do not meet on fixed loopback ports (the
# sign-in receiver's 3456). Without the rights for a namespace it runs as is.
set -euo pipefail
if [ "${KB_ISOLATED:-}" != 1 ] && unshare -n true 2>/dev/null; then
  exec unshare -n env KB_ISOLATED=1 bash -c 'ip link set lo up && exec "$@"' isolated "$@"
fi
exec "$@"
