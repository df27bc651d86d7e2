#!/usr/bin/env bash
# Builds the optimised program, packs it as the .deb config/app.json names, checks it
# with lintian, installs that package on this machine, starts the installed program
# in a real window under Xvfb and checks what a desktop sees of it, drives it
# through a clip's preview and a trim; then removes and purges the package again.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${KB_JOBS:-$(nproc)}"
cmake --preset release -DKB_BUILD_BENCH=OFF >/dev/null
cmake --build --preset release -j "$jobs" --target kestrelbay
(cd build/release && cpack -G DEB >/dev/null)
deb="$(ls -t build/release/kestrelbay_*_*.deb | head -1)"
echo "package: $deb"

fail() { echo "package test: $*" >&2; exit 1; }
cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  dpkg -s kestrelbay >/dev/null 2>&1 && dpkg -P kestrelbay >/dev/null || true
  rm -rf "${home:-/nonexistent-kb}"
}
trap cleanup EXIT

# Debian's own checks: an error fails the step; the pedantic tags are shown only.
lintian --pedantic --fail-on error "$deb" || fail "lintian found errors in $deb"

SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 "./$deb" >/dev/null

[ -x /usr/bin/kestrelbay ] || fail "no /usr/bin/kestrelbay"
# The program runs ffmpeg from its own folder, through a relative link to the system's.
[[ "$(readlink /usr/lib/kestrelbay/ffmpeg)" == ../../bin/ffmpeg ]] || fail "no relative ffmpeg link beside the program"
/usr/lib/kestrelbay/ffmpeg -hide_banner -version >/dev/null || fail "ffmpeg beside the program does not run"
for f in /usr/share/doc/kestrelbay/copyright /usr/share/doc/kestrelbay/changelog.gz /usr/share/man/man1/kestrelbay.1.gz; do
  [ -f "$f" ] || fail "$f missing"
done
grep -qx /etc/kestrelbay/kestrelbay-settings.json /var/lib/dpkg/info/kestrelbay.conffiles ||
  fail "the installation settings are no conffile"
[ -f /usr/lib/kestrelbay/changelogs/4.3.0.md ] || fail "release notes missing"
[ -f /usr/share/icons/hicolor/128x128/apps/com.orvel.kestrelbay.png ] || fail "icon missing"
desktop-file-validate /usr/share/applications/com.orvel.kestrelbay.desktop || fail "desktop entry invalid"

# The installed program in a real window: it must map a window with its title and icon.
home="$(mktemp -d)"
# Xvfb takes a free display itself and names it on fd 3: a number picked here
# could be another run's display on a busy machine, whose windows would answer.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$home/display" >/dev/null 2>&1 &
xvfb_pid=$!
# Until it answers, on the clock: a loaded machine may take seconds.
deadline=$((SECONDS + 60))
until grep -q . "$home/display" 2>/dev/null || ((SECONDS > deadline)); do sleep 0.1; done
display=":$(head -1 "$home/display")"
until xwininfo -display "$display" -root >/dev/null 2>&1 || ((SECONDS > deadline)); do sleep 0.1; done
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" DISPLAY="$display" \
  /usr/bin/kestrelbay >"$home/out.log" 2>&1 &
app_pid=$!
window=""
deadline=$((SECONDS + 120))
while ((SECONDS <= deadline)); do
  window="$(xwininfo -display "$display" -root -tree 2>/dev/null | awk '$2 == "\"Kestrelbay\":" {print $1; exit}')"
  [ -n "$window" ] && break
  kill -0 "$app_pid" 2>/dev/null || { cat "$home/out.log" >&2; fail "the installed program exited"; }
  sleep 0.2
done
[ -n "$window" ] || { cat "$home/out.log" >&2; fail "no window titled Kestrelbay"; }
icon="$(xprop -display "$display" -id "$window" _NET_WM_ICON)"
[[ "$icon" == *"Icon (16 x 16)"* ]] || fail "window has no icon"
kill "$app_pid" "$xvfb_pid" 2>/dev/null || true
wait "$app_pid" "$xvfb_pid" 2>/dev/null || true
app_pid="" xvfb_pid=""

# The installed program through the page's channel, as the window's tests drive it.
source scripts/node-env.sh
kb_npm_ci tests/e2e
KESTRELBAY_BIN=/usr/bin/kestrelbay bash scripts/isolated.sh node --test tests/e2e/installed.mjs ||
  fail "the installed program failed its preview or trim"

# remove keeps the installation settings (the user's edits), purge takes them.
echo '{"census_api_key": "kept"}' | $SUDO tee /etc/kestrelbay/kestrelbay-settings.json >/dev/null
DEBIAN_FRONTEND=noninteractive $SUDO dpkg -r kestrelbay >/dev/null
[[ ! -e /usr/lib/kestrelbay && ! -e /usr/bin/kestrelbay ]] || fail "remove left the program behind"
grep -q kept /etc/kestrelbay/kestrelbay-settings.json || fail "remove did not keep the installation settings"
$SUDO dpkg -P kestrelbay >/dev/null
[[ ! -e /etc/kestrelbay ]] || fail "purge left /etc/kestrelbay behind"
echo "package test: lintian clean of errors; installed, showed its window, previewed and trimmed a clip; remove and purge clean"
