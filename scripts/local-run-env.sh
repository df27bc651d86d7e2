#!/usr/bin/env bash
# The local run's home of its own: bash scripts/local-run-env.sh STATE COMMAND...
# runs COMMAND with home, the XDG folders (config, data, cache, state and the
# user folders such as Documents) and the temporary folder under STATE/home and
# STATE/tmp, so the program writes nothing outside STATE. The desktop session is
# kept: the display, the session bus (and with it the keyring) and the runtime
# folder are left as they are, and what the session hands a program through
# files in the real home (the X authority, the sound server's cookie) is named
# by its variable. Web addresses and folders the program opens go to the
# desktop's own browser and file manager, run in the real home; when the desktop
# has none, the program finds none either and says so, as an installed one does.
set -euo pipefail
if [[ $# -lt 2 ]]; then
  echo "usage: bash scripts/local-run-env.sh STATE COMMAND..." >&2
  exit 2
fi
mkdir -p "$1"
state="$(cd "$1" && pwd)"
shift
home="$state/home"

# The desktop's own environment, for the opener below.
changed=(PATH HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME TMPDIR GSETTINGS_BACKEND XAUTHORITY PULSE_COOKIE)
desktop_env=""
for v in "${changed[@]}"; do
  if [[ -n "${!v+set}" ]]; then desktop_env+="export $v=$(printf '%q' "${!v}")"$'\n'
  else desktop_env+="unset $v"$'\n'; fi
done
# What the desktop has a handler for, asked of its GIO (the library the program
# opens with; gio comes with the GLib the build needs) while this is still the
# desktop's environment. Only these go to the
# opener: once launched, the opener's failure is never seen, so a sign-in without
# a browser would wait for it instead of showing its address.
types=""
for t in x-scheme-handler/http x-scheme-handler/https inode/directory; do
  found="$(LC_ALL=C gio mime "$t" 2>/dev/null)" || found=""
  if [[ $found == "Default application for"* ]]; then types+="${types:+ }$t"; fi
done
real_home="${HOME:-}"
real_config="${XDG_CONFIG_HOME:-$real_home/.config}"
if [[ -z "${XAUTHORITY:-}" && -n "$real_home" && -f "$real_home/.Xauthority" ]]; then export XAUTHORITY="$real_home/.Xauthority"; fi
if [[ -z "${PULSE_COOKIE:-}" && -f "$real_config/pulse/cookie" ]]; then export PULSE_COOKIE="$real_config/pulse/cookie"; fi

export HOME="$home"
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state"
export TMPDIR="$state/tmp"
# GTK's own settings (the file chooser's size and folder) in a file of this
# home rather than through the session's settings daemon into the real one.
export GSETTINGS_BACKEND=keyfile
dirs=(Desktop Documents Downloads Music Pictures Public Templates Videos)
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$TMPDIR"
for d in "${dirs[@]}"; do mkdir -p "$home/$d"; done
chmod 700 "$home" "$TMPDIR"
{
  echo "# The local run's user folders"
  for d in "${dirs[@]}"; do
    key="$(tr '[:lower:]' '[:upper:]' <<<"$d")"
    [[ $key == DOWNLOADS ]] && key=DOWNLOAD
    [[ $key == PUBLIC ]] && key=PUBLICSHARE
    echo "XDG_${key}_DIR=\"\$HOME/$d\""
  done
} >"$XDG_CONFIG_HOME/user-dirs.dirs"

# The opener: back in the desktop's environment, the desktop's own handler. It
# is found on the path, so the desktop entry holds no path to quote.
mkdir -p "$state/bin"
opener="$state/bin/kestrelbay-local-run-open"
{
  echo '#!/usr/bin/env bash'
  printf '%s' "$desktop_env"
  # The sign-in's private local page goes to the desktop's browser (the https
  # handler), not to whatever opens .html files there.
  echo 'if [[ $1 == file://* || $1 == /*.html ]]; then'
  echo '  id="$(LC_ALL=C gio mime x-scheme-handler/https 2>/dev/null | sed -n "s/^Default application for .*: //p")"'
  echo '  IFS=: read -ra data <<<"${XDG_DATA_HOME:-$HOME/.local/share}:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"'
  echo '  for d in "${data[@]}"; do'
  echo '    if [[ -n $id && -f $d/applications/$id ]]; then exec gio launch "$d/applications/$id" "$1"; fi'
  echo '  done'
  echo 'fi'
  echo 'if command -v xdg-open >/dev/null; then exec xdg-open "$1"; fi'
  echo 'exec gio open "$1"'
} >"$opener"
chmod 755 "$opener"
export PATH="$state/bin:${PATH:-/usr/bin:/bin}"
entry="$XDG_DATA_HOME/applications/kestrelbay-local-run-open.desktop"
if [[ -n $types ]]; then
  {
    echo '[Desktop Entry]'
    echo 'Type=Application'
    echo 'Name=Desktop opener of the local run'
    echo "Exec=kestrelbay-local-run-open %u"
    echo "MimeType=${types// /;};"
    echo 'NoDisplay=true'
  } >"$entry"
else
  # an earlier run's, from a desktop that had a handler then
  rm -f "$entry"
fi
{
  echo '[Default Applications]'
  for t in $types; do echo "$t=kestrelbay-local-run-open.desktop"; done
} >"$XDG_CONFIG_HOME/mimeapps.list"

exec "$@"
