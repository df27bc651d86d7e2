#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; only what is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mapfile -t wanted < <(grep -v '^\s*#' "$here/debian-packages.txt" | sed '/^\s*$/d')
# One query for all of them: a rerun with everything in place takes a moment.
declare -A installed=()
while read -r name status; do
  [[ "$status" == "install ok installed" ]] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for p in "${wanted[@]}"; do
  [[ -n "${installed[${p%%:*}]:-}" ]] || missing+=("$p")
done
# node and npm only fetch the project's own Node into tools/node (scripts/node-env.sh);
# a machine that has them from elsewhere keeps its own
if command -v node >/dev/null && command -v npm >/dev/null; then
  tmp=(); for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || tmp+=("$p"); done; missing=("${tmp[@]}")
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A second SFTP server for the tests: ProFTPD's mod_sftp, unpacked rather than
# installed. Debian's proftpd-core conflicts with vsftpd (both are "ftp-server")
# and would start and enable a daemon on port 21; unpacked, it only runs when a
# test starts it.
proftpd_dir=/opt/kestrelbay-test/proftpd
if [[ ! -x "$proftpd_dir/usr/sbin/proftpd" || ! -f "$proftpd_dir/usr/lib/proftpd/mod_sftp.so" ]]; then
  echo "Unpacking proftpd-core and proftpd-mod-crypto into $proftpd_dir"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  if ! (cd "$work" && apt-get download -q proftpd-core proftpd-mod-crypto); then
    $SUDO apt-get update -q
    (cd "$work" && apt-get download -q proftpd-core proftpd-mod-crypto)
  fi
  $SUDO mkdir -p "$proftpd_dir"
  for deb in "$work"/*.deb; do $SUDO dpkg-deb -x "$deb" "$proftpd_dir"; done
fi
