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
# The daemon answers before its login keyring is made and unlocked; a store that
# comes first asks for a prompter there is none of. Wait until the daemon owns
# its name (asking the name itself first would start a second, locked daemon)
# and its default collection stands unlocked.
ready() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' &&
    dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets/aliases/default \
      org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null |
    grep -q 'boolean false'
}
deadline=$((SECONDS + 60))
until ready; do
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "with_keyring.sh: the keyring was not unlocked within 60 s" >&2
    exit 1
  fi
  sleep 0.1
done
export KB_TEST_KEYRING=1
"$@"
