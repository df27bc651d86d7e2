#!/usr/bin/env bash
# Builds the optimised program, packs it as the .deb config/app.json names, installs
# that package on this machine, starts the installed program in a real window under
# Xvfb and checks what a desktop sees of it; then removes the package again.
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
  dpkg -s kestrelbay >/dev/null 2>&1 && dpkg -r kestrelbay >/dev/null || true
  rm -rf "${home:-/nonexistent-kb}"
}
trap cleanup EXIT

SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 "./$deb" >/dev/null

[ -x /usr/bin/kestrelbay ] || fail "no /usr/bin/kestrelbay"
/usr/lib/kestrelbay/bin/ffmpeg -hide_banner -version >/dev/null || fail "ffmpeg beside the program does not run"
[ -f /usr/lib/kestrelbay/changelogs/4.3.0.md ] || fail "release notes missing"
[ -f /usr/share/icons/hicolor/128x128/apps/com.orvel.kestrelbay.png ] || fail "icon missing"
desktop-file-validate /usr/share/applications/com.orvel.kestrelbay.desktop || fail "desktop entry invalid"

# The installed program in a real window: it must map a window with its title and icon.
home="$(mktemp -d)"
display=":$((100 + RANDOM % 400))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do xwininfo -display "$display" -root >/dev/null 2>&1 && break; sleep 0.1; done
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" DISPLAY="$display" \
  /usr/bin/kestrelbay >"$home/out.log" 2>&1 &
app_pid=$!
window=""
for _ in $(seq 150); do
  window="$(xwininfo -display "$display" -root -tree 2>/dev/null | awk '$2 == "\"Kestrelbay\":" {print $1; exit}')"
  [ -n "$window" ] && break
  kill -0 "$app_pid" 2>/dev/null || { cat "$home/out.log" >&2; fail "the installed program exited"; }
  sleep 0.2
done
[ -n "$window" ] || { cat "$home/out.log" >&2; fail "no window titled Kestrelbay"; }
icon="$(xprop -display "$display" -id "$window" _NET_WM_ICON)"
[[ "$icon" == *"Icon (16 x 16)"* ]] || fail "window has no icon"
echo "package test: installed, started and showed its window"
