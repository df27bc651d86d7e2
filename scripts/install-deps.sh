#!/usr/bin/env bash
# Installs the Debian packages that are missing, and only those.
#   bash scripts/install-deps.sh          what the build and the program's local run need
#                                         (debian-packages-run.txt): the run command's
#   bash scripts/install-deps.sh --tests  that, then what the tests need (debian-packages-test.txt):
#                                         the test command's. Its servers (openssh-server, vsftpd,
#                                         nginx-light) are installed as programs only: no service of
#                                         theirs is started or left enabled (the tests start their own
#                                         on 127.0.0.1).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tests=0
case "${1:-}" in
  "") ;;
  --tests) tests=1 ;;
  *) echo "usage: bash scripts/install-deps.sh [--tests]" >&2; exit 2 ;;
esac
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo

# The names in LIST that are not installed.
missing_of() {
  local -a wanted
  mapfile -t wanted < <(grep -v '^\s*#' "$1" | sed 's/\s*$//; /^$/d')
  # One query for all of them: a rerun with everything in place takes a moment.
  local -A installed=()
  local name status p
  while read -r name status; do
    [[ "$status" == "install ok installed" ]] && installed[$name]=1
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null || true)
  for p in "${wanted[@]}"; do
    [[ -n "${installed[${p%%:*}]:-}" ]] && continue
    # node and npm only fetch the project's own Node into tools/node (scripts/node-env.sh);
    # a machine that has them from elsewhere keeps its own
    [[ ($p == nodejs || $p == npm) ]] && command -v node >/dev/null && command -v npm >/dev/null && continue
    echo "$p"
  done
}

updated=0
apt_install() {
  echo "Installing: $*"
  if ((!updated)); then $SUDO apt-get update -q; updated=1; fi
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"
}

mapfile -t missing < <(missing_of "$here/debian-packages-run.txt")
((${#missing[@]} == 0)) || apt_install "${missing[@]}"

# Services an earlier version of this script started and enabled with the run
# command's install (it installed the tests' servers too): say so, once a run.
enabled_before=()
for unit in ssh.service vsftpd.service nginx.service; do
  compgen -G "/etc/systemd/system/*.wants/$unit" >/dev/null && enabled_before+=("$unit")
done

if ((tests)); then
  # The tests' servers as programs only. During their install a policy-rc.d of
  # ours refuses every start (after asking the one found there, if any, so it
  # still sees each request); afterwards the one found is back as it was, and
  # every unit or init script the install enabled that was not enabled before
  # is disabled again, so none of them runs now or at the next boot.
  policy=/usr/sbin/policy-rc.d
  saved=/usr/sbin/policy-rc.d.kestrelbay-saved
  mark="# kestrelbay scripts/install-deps.sh: temporary, removed after the tests' install"
  put_policy_back() {
    if [[ -e $saved || -L $saved ]]; then
      $SUDO mv -f "$saved" "$policy"
    elif [[ -f $policy ]] && grep -qxF "$mark" "$policy"; then
      $SUDO rm -f "$policy"
    fi
  }
  # A run killed during the install left its policy-rc.d: put back what it found.
  put_policy_back
  enablement() {  # the links that enable a unit or an init script, one a line
    {
      find /etc/systemd/system -type l 2>/dev/null || true
      find /etc/rc0.d /etc/rc1.d /etc/rc2.d /etc/rc3.d /etc/rc4.d /etc/rc5.d /etc/rc6.d /etc/rcS.d -name 'S*' -type l 2>/dev/null || true
    } | LC_ALL=C sort
  }
  mapfile -t missing < <(missing_of "$here/debian-packages-test.txt")
  left_disabled=() scripts_disabled=()
  # What was enabled before the install, kept until what it enabled is undone: a
  # run stopped during the install leaves it, and the next run undoes from it.
  before_file=/opt/kestrelbay-test/enabled-before-tests-install
  if ((${#missing[@]})) || [[ -f $before_file ]]; then
    if [[ -f $before_file ]]; then
      before="$(cat "$before_file")"
    else
      before="$(enablement)"
      $SUDO mkdir -p "$(dirname "$before_file")"
      echo "$before" | $SUDO tee "$before_file" >/dev/null
    fi
    if ((${#missing[@]})); then
      trap put_policy_back EXIT
      trap 'exit 130' INT TERM
      if [[ -e $policy || -L $policy ]]; then $SUDO mv -f "$policy" "$saved"; fi
      printf '#!/bin/sh\n%s\n[ -x %s ] && %s "$@" >/dev/null 2>&1\nexit 101\n' "$mark" "$saved" "$saved" |
        $SUDO tee "$policy" >/dev/null
      $SUDO chmod 755 "$policy"
      apt_install "${missing[@]}"
      put_policy_back
      trap - EXIT INT TERM
    fi
    after="$(enablement)"
    mapfile -t new < <(LC_ALL=C comm -13 <(echo "$before") <(echo "$after"))
    # Init scripts: new start links, of a script that had none before.
    for link in "${new[@]}"; do
      [[ $link == /etc/rc*.d/S* ]] || continue
      name="$(basename "$link" | sed 's/^S[0-9]*//')"
      grep -qE "^/etc/rc.\.d/S[0-9]*${name//./\\.}\$" <<<"$before" && continue
      [[ -x /etc/init.d/$name ]] || continue
      [[ " ${scripts_disabled[*]} " == *" $name "* ]] && continue
      $SUDO update-rc.d "$name" disable >/dev/null 2>&1 || true
      scripts_disabled+=("$name")
    done
    # systemd units: what a .wants or .requires folder gained, of a unit that had no link before.
    for link in "${new[@]}"; do
      [[ $link =~ ^/etc/systemd/system/.*\.(wants|requires)/([^/]+)$ ]] || continue
      unit="${BASH_REMATCH[2]}"
      [[ $'\n'$before$'\n' == *"/$unit"$'\n'* ]] && continue
      [[ " ${left_disabled[*]} " == *" $unit "* ]] && continue
      if command -v systemctl >/dev/null; then
        $SUDO systemctl --quiet disable "$unit" 2>/dev/null || true
      fi
      left_disabled+=("$unit")
    done
    # Whatever link of theirs the install made is still there (all of them without
    # systemctl; an alias such as sshd.service). With a link gone, the packages'
    # upgrades find the unit disabled (deb-systemd-helper was-enabled) and keep it so.
    for link in "${new[@]}"; do
      [[ -L $link ]] || continue
      if [[ $link == /etc/systemd/system/* ]]; then
        for unit in "${left_disabled[@]}"; do
          if [[ $(basename "$link") == "$unit" || $(basename "$(readlink "$link")") == "$unit" ]]; then
            $SUDO rm -f "$link"
            break
          fi
        done
      else
        base="$(basename "$link")"
        if [[ " ${scripts_disabled[*]} " == *" ${base#S[0-9][0-9]} "* ]]; then
          $SUDO mv -f "$link" "$(dirname "$link")/K${base#S}"
        fi
      fi
    done
    if [[ -d /run/systemd/system ]]; then $SUDO systemctl daemon-reload || true; fi
    $SUDO rm -f "$before_file"
  fi
  if ((${#missing[@]} + ${#left_disabled[@]} + ${#scripts_disabled[@]})); then
    undone="${left_disabled[*]}${scripts_disabled[*]:+${left_disabled[*]:+, }init scripts ${scripts_disabled[*]}}"
    echo "Tests' servers (openssh-server, vsftpd, nginx-light): installed as programs only; no service of theirs started or left enabled${undone:+ (disabled again: $undone)}; the tests start their own on 127.0.0.1"
  else
    echo "Tests' servers (openssh-server, vsftpd, nginx-light): already installed; this script starts and enables no service of theirs (the tests start their own on 127.0.0.1)"
  fi

  # A second SFTP server for the tests: ProFTPD's mod_sftp, unpacked rather than
  # installed. Debian's proftpd-core conflicts with vsftpd (both are "ftp-server")
  # and would start and enable a daemon on port 21; unpacked, it only runs when a
  # test starts it.
  proftpd_dir=/opt/kestrelbay-test/proftpd
  if [[ ! -x "$proftpd_dir/usr/sbin/proftpd" || ! -f "$proftpd_dir/usr/lib/proftpd/mod_sftp.so" ]]; then
    echo "Unpacking proftpd-core and proftpd-mod-crypto into $proftpd_dir"
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    if ! (cd "$work" && apt-get download -q proftpd-core proftpd-mod-crypto); then
      $SUDO apt-get update -q
      (cd "$work" && apt-get download -q proftpd-core proftpd-mod-crypto)
    fi
    $SUDO mkdir -p "$proftpd_dir"
    for deb in "$work"/*.deb; do $SUDO dpkg-deb -x "$deb" "$proftpd_dir"; done
  fi
fi

if ((${#enabled_before[@]})); then
  echo "Note: enabled on this machine: ${enabled_before[*]} (earlier versions of this script left the tests' servers enabled; if you did not enable them yourself: sudo systemctl disable --now ${enabled_before[*]})"
fi
