#!/usr/bin/env bash
# What scripts/install-deps.sh installs, checked where it is cheap (CI):
#   1. the run command's list (debian-packages-run.txt) holds no server, and
#      nothing it pulls in on this machine ships a service that is enabled or
#      started at install, beyond the base system's own;
#   2. the test command's install (install-deps.sh --tests) puts policy-rc.d back
#      as it found it (none, or one of the machine's own, which is still asked),
#      refuses every start while it installs, and leaves no unit or init script
#      enabled that the install enabled; also after a run killed mid-install.
# Part 2 runs install-deps.sh with stand-ins of apt-get and dpkg-query that play
# a server package's install (its maintainer script enables a unit, an alias and
# an init script's links); nothing is installed. Needs root (sudo) for
# /usr/sbin/policy-rc.d, and ProFTPD unpacked (after bash scripts/install-deps.sh --tests).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if [ "$(id -u)" -ne 0 ]; then exec sudo bash "$0" "$@"; fi
failed=0
fail() { echo "install-deps test: $*" >&2; failed=1; }
names() { grep -v '^\s*#' "$1" | sed 's/\s*$//; /^$/d'; }
mapfile -t run_list < <(names "$root/scripts/debian-packages-run.txt")
mapfile -t test_list < <(names "$root/scripts/debian-packages-test.txt")

# --- 1. The run list ---------------------------------------------------------
servers='^(openssh-server|ssh|vsftpd|nginx.*|apache2.*|lighttpd|proftpd.*|pure-ftpd.*|dropbear|dropbear-run|tinysshd|telnetd|inetutils-.*d|xinetd|openbsd-inetd|samba|nfs-kernel-server|rpcbind|postgresql.*|mariadb-server.*|mysql-server.*|redis-server|memcached|exim4.*|postfix|avahi-daemon|cups.*|minidlna|tftpd.*|atftpd|rsync)$'
for p in "${run_list[@]}"; do
  [[ $p =~ $servers ]] && fail "the run list holds a server: $p"
done
for p in openssh-server vsftpd nginx-light; do
  printf '%s\n' "${test_list[@]}" | grep -qx "$p" || fail "the test list lacks $p (the tests start their own)"
done
# Everything the run list pulls in here, as installed: a package that ships a
# unit with an [Install] section or an init script is one whose install enables
# a service. Only the base system's own may: what every Debian 12 has (priority
# required or important: dpkg's timer, procps, systemd), the system's message
# bus (a local socket) and x11-common (sets up /tmp/.X11-unix at boot, no daemon).
allowed='^(dbus|x11-common)$'
installed_run=()
for p in "${run_list[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    installed_run+=("$p")
  elif [[ $p != nodejs && $p != npm ]]; then
    fail "$p (run list) is not installed: run bash scripts/install-deps.sh first"
  fi
done
# Each dependency's every installed alternative and provider, so nothing it may use is left out.
closure_of() {
  python3 - "$@" <<'PY'
import re, subprocess, sys
out = subprocess.run(['dpkg-query', '-W', '-f=${Package}\t${Status}\t${Provides}\t${Depends}, ${Pre-Depends}\n'],
                     capture_output=True, text=True, check=True).stdout
installed, provides, deps = set(), {}, {}
for line in out.splitlines():
    name, status, prov, dep = (line.split('\t') + ['', '', ''])[:4]
    if status != 'install ok installed':
        continue
    installed.add(name)
    deps[name] = dep
    for p in prov.split(','):
        p = re.sub(r'\(.*?\)', '', p).strip()
        if p:
            provides.setdefault(p, set()).add(name)
def names(alt):
    n = re.sub(r'\(.*?\)|\[.*?\]|<.*?>', '', alt).strip().split(':')[0]
    return ({n} if n in installed else set()) | provides.get(n, set())
todo = [p for p in sys.argv[1:] if p in installed]
seen = set(todo)
while todo:
    for group in deps.get(todo.pop(), '').split(','):
        for alt in group.split('|'):
            for q in names(alt) - seen:
                seen.add(q)
                todo.append(q)
print('\n'.join(sorted(seen)))
PY
}
mapfile -t closure < <(closure_of "${installed_run[@]}")
((${#closure[@]} > ${#installed_run[@]})) || fail "found no dependencies of the run list (apt-cache depends)"
with_service=()
for p in "${closure[@]}"; do
  for l in "/var/lib/dpkg/info/$p.list" "/var/lib/dpkg/info/$p:$(dpkg --print-architecture).list"; do
    [[ -f $l ]] || continue
    while read -r f; do
      [[ $f == /etc/init.d/* ]] || grep -qE '^\s*(WantedBy|RequiredBy)=' "$f" 2>/dev/null || continue
      prio="$(dpkg-query -W -f='${Priority}' "$p" 2>/dev/null)"
      [[ " ${with_service[*]} " == *" $p "* ]] || with_service+=("$p")
      [[ $prio == required || $prio == important || $p =~ $allowed ]] ||
        fail "the run list pulls in $p, whose install enables $f"
    done < <(grep -E '^/(usr/)?lib/systemd/system/[^/]+\.(service|socket|timer|path)$|^/etc/init\.d/' "$l")
  done
done
((failed)) || echo "install-deps test: the run list (${#run_list[@]} names, ${#closure[@]} packages with what they pull in) holds no server; the only ones with a service are the base system's: ${with_service[*]:-none}"

# --- 2. The test command's install ----------------------------------------
proftpd=/opt/kestrelbay-test/proftpd/usr/sbin/proftpd
if [[ ! -x $proftpd ]]; then
  fail "ProFTPD is not unpacked ($proftpd): run bash scripts/install-deps.sh --tests first"
  exit 1
fi
work="$(mktemp -d)"
policy=/usr/sbin/policy-rc.d
saved=/usr/sbin/policy-rc.d.kestrelbay-saved
fake_links=(/etc/systemd/system/multi-user.target.wants/kb-fake-server.service /etc/systemd/system/kb-fake-alias.service)
fake_init=/etc/init.d/kb-fake-server
before_file=/opt/kestrelbay-test/enabled-before-tests-install
if [[ -e $before_file ]]; then
  fail "$before_file is there: a run of install-deps.sh --tests was stopped; run it once more first"
  exit 1
fi
wants_was_there=0
[[ -d /etc/systemd/system/multi-user.target.wants ]] && wants_was_there=1
# shellcheck disable=SC2317  # run through the trap
cleanup() {
  rm -f "${fake_links[@]}" "$fake_init" /etc/rc[0-6S].d/[SK][0-9][0-9]kb-fake-server "$before_file"
  ((wants_was_there)) || rmdir /etc/systemd/system/multi-user.target.wants 2>/dev/null || true
  # the machine's own policy-rc.d, as it was before this test
  rm -f "$policy" "$saved"
  if [[ -e $work/machine-policy || -L $work/machine-policy ]]; then mv -f "$work/machine-policy" "$policy"; fi
  rm -rf "$work"
}
trap cleanup EXIT
if [[ -e $policy || -L $policy ]]; then mv -f "$policy" "$work/machine-policy"; fi
[[ ! -e $saved ]] || fail "$saved was there before the test"

fake="$work/bin"
mkdir -p "$fake"
# dpkg-query: the names in $work/installed are installed, no other.
cat >"$fake/dpkg-query" <<'EOF'
#!/bin/bash
for a in "$@"; do
  [[ $a == -* ]] && continue
  grep -qxF "$a" "$KB_FAKE/installed" && echo "$a install ok installed"
done
exit 0
EOF
# apt-get: an install asks policy-rc.d to start a service and, when it holds
# vsftpd, enables a unit, its alias and an init script's links as the server's
# maintainer script would.
cat >"$fake/apt-get" <<'EOF'
#!/bin/bash
case "$1" in
  update) exit 0 ;;
  download) exit 1 ;;
  install) ;;
  *) exit 0 ;;
esac
shift
echo "install $*" >>"$KB_FAKE/log"
if [[ -x /usr/sbin/policy-rc.d ]]; then
  /usr/sbin/policy-rc.d kb-fake-server start
  echo "policy-rc.d kb-fake-server start: $?" >>"$KB_FAKE/log"
else
  echo "policy-rc.d: none" >>"$KB_FAKE/log"
fi
if [[ " $* " == *" vsftpd "* ]]; then
  mkdir -p /etc/systemd/system/multi-user.target.wants
  ln -sfn /lib/systemd/system/kb-fake-server.service /etc/systemd/system/multi-user.target.wants/kb-fake-server.service
  ln -sfn /lib/systemd/system/kb-fake-server.service /etc/systemd/system/kb-fake-alias.service
  printf '#!/bin/sh\n### BEGIN INIT INFO\n# Provides: kb-fake-server\n# Default-Start: 2 3 4 5\n# Default-Stop: 0 1 6\n### END INIT INFO\nexit 0\n' >/etc/init.d/kb-fake-server
  chmod 755 /etc/init.d/kb-fake-server
  for l in 2 3 4 5; do ln -sfn ../init.d/kb-fake-server "/etc/rc$l.d/S01kb-fake-server"; done
  [[ -n ${KB_FAKE_SLOW:-} ]] && { touch "$KB_FAKE/slow"; sleep "$KB_FAKE_SLOW"; }
fi
exit 0
EOF
chmod +x "$fake/dpkg-query" "$fake/apt-get"
printf '%s\n' "${run_list[@]}" >"$work/installed"
enablement() {
  { find /etc/systemd/system -type l; find /etc/rc[0-6S].d -name 'S*' -type l; } 2>/dev/null | LC_ALL=C sort
}
links_before="$(enablement)"
deps() { env KB_FAKE="$work" PATH="$fake:$PATH" bash "$root/scripts/install-deps.sh" --tests; }
after_install() {  # WHAT: what must hold after an install of the test list (or the undoing of one)
  [[ -z $(comm -13 <(echo "$links_before") <(enablement)) ]] ||
    fail "$1: left enabled: $(comm -13 <(echo "$links_before") <(enablement) | tr '\n' ' ')"
  [[ -z $(comm -23 <(echo "$links_before") <(enablement)) ]] ||
    fail "$1: disabled what was enabled before: $(comm -23 <(echo "$links_before") <(enablement) | tr '\n' ' ')"
  ls /etc/rc2.d/K*kb-fake-server >/dev/null 2>&1 || fail "$1: the init script's start links were not turned into stop links"
  [[ ! -e $saved ]] || fail "$1: $saved left behind"
  rm -f "${fake_links[@]}" "$fake_init" /etc/rc[0-6S].d/[SK][0-9][0-9]kb-fake-server
}

# a. No policy-rc.d on the machine: none after, and every start refused during the install.
out="$(deps 2>&1)" || fail "install-deps.sh --tests failed: $out"
grep -q "^install .*vsftpd" "$work/log" || fail "(no policy-rc.d) the test list was not installed: $(cat "$work/log")"
grep -qx "policy-rc.d kb-fake-server start: 101" "$work/log" || fail "(no policy-rc.d) a start was not refused during the install: $(cat "$work/log")"
[[ ! -e $policy && ! -L $policy ]] || fail "(no policy-rc.d) install-deps.sh left one: $(cat "$policy")"
[[ $out == *"installed as programs only; no service of theirs started or left enabled (disabled again: kb-fake-server.service"* ]] ||
  fail "(no policy-rc.d) no line says what it did: $out"
after_install "(no policy-rc.d)"

# b. A policy-rc.d of the machine's (one that allows and logs): the same file
# after, asked during the install, and still every start refused.
printf '#!/bin/sh\necho "asked: $*" >>%s/machine-policy.log\nexit 0\n' "$work" >"$policy"
chmod 750 "$policy"
cp -p "$policy" "$work/machine-policy.copy"
: >"$work/log"
out="$(deps 2>&1)" || fail "install-deps.sh --tests failed: $out"
grep -qx "policy-rc.d kb-fake-server start: 101" "$work/log" || fail "(machine's policy-rc.d) a start was not refused: $(cat "$work/log")"
grep -qx "asked: kb-fake-server start" "$work/machine-policy.log" 2>/dev/null || fail "(machine's policy-rc.d) it was not asked during the install"
cmp -s "$policy" "$work/machine-policy.copy" || fail "(machine's policy-rc.d) not put back as found: $(cat "$policy")"
[[ $(stat -c %a "$policy") == 750 ]] || fail "(machine's policy-rc.d) its mode changed to $(stat -c %a "$policy")"
after_install "(machine's policy-rc.d)"

# c. Stopped (TERM) during the install: policy-rc.d as found all the same.
: >"$work/log"
rm -f "$work/slow"
env KB_FAKE_SLOW=2 KB_FAKE="$work" PATH="$fake:$PATH" bash "$root/scripts/install-deps.sh" --tests >"$work/killed.out" 2>&1 &
pid=$!
for _ in $(seq 200); do [[ -e $work/slow ]] && break; sleep 0.05; done
[[ -e $work/slow ]] || fail "(stopped) the install never started: $(cat "$work/killed.out")"
grep -qF "kestrelbay scripts/install-deps.sh: temporary" "$policy" || fail "(stopped) no policy-rc.d of install-deps.sh during the install"
kill -TERM "$pid"
wait "$pid" && fail "(stopped) install-deps.sh went on after TERM"
cmp -s "$policy" "$work/machine-policy.copy" || fail "(stopped) policy-rc.d not put back as found: $(cat "$policy")"
[[ ! -e $saved ]] || fail "(stopped) $saved left behind"
# the next run, with the packages in place, undoes what the stopped one's install enabled
[[ -f $before_file ]] || fail "(stopped) no note of what was enabled before its install"
printf '%s\n' "${test_list[@]}" >>"$work/installed"
out="$(deps 2>&1)" || fail "install-deps.sh --tests failed: $out"
after_install "(the run after a stopped one)"
[[ ! -e $before_file ]] || fail "(the run after a stopped one) $before_file left behind"

# d. Killed outright (-9) during the install: the next run puts back what it found.
mv -f "$policy" "$saved"
printf '#!/bin/sh\n# kestrelbay scripts/install-deps.sh: temporary, removed after the tests'"'"' install\nexit 101\n' >"$policy"
out="$(deps 2>&1)" || fail "install-deps.sh --tests failed: $out"
cmp -s "$policy" "$work/machine-policy.copy" || fail "(after a killed run) policy-rc.d not put back as found: $(cat "$policy")"
[[ ! -e $saved ]] || fail "(after a killed run) $saved left behind"
rm -f "$policy"
printf '#!/bin/sh\n# kestrelbay scripts/install-deps.sh: temporary, removed after the tests'"'"' install\nexit 101\n' >"$policy"
out="$(deps 2>&1)" || fail "install-deps.sh --tests failed: $out"
[[ ! -e $policy ]] || fail "(after a killed run, none before it) its policy-rc.d left in place"

((failed == 0)) && echo "install-deps test: the tests' install refuses every start, leaves nothing enabled and puts policy-rc.d back as found (none, the machine's own, after TERM, after a kill)"
exit "$failed"
