#!/usr/bin/env bash
# Runs a command in a fresh D-Bus session with an unlocked keyring in a throw-away home.
set -euo pipefail
if [ -z "${KB_IN_SESSION:-}" ]; then
  export KB_IN_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'throwaway' | gnome-keyring-daemon --unlock --components=secrets)"
export KB_TEST_KEYRING=1
"$@"
