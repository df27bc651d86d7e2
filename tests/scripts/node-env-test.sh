#!/usr/bin/env bash
# scripts/node-env.sh when the project's Node cannot be set up (tools/node not
# installed and no npm on PATH to fetch it): sourcing it fails, and every script
# that sources it stops there rather than going on with the machine's own Node.
#   1. `source scripts/node-env.sh` returns non-zero without `set -e`, and says why;
#   2. scripts/e2e.sh exits 1 with a clear line and runs no end-to-end file;
#   3. every script of the repository that sources node-env.sh stops when the
#      source fails (`set -e`, or `|| exit` / `|| return` on that line).
# Runs in a copy of the few files it needs: the repository's own tools/node is never touched.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "node-env test: $*" >&2; failed=1; }

repo="$work/repo"
mkdir -p "$repo/scripts" "$repo/tools/node" "$repo/tests/e2e"
cp "$root/scripts/node-env.sh" "$root/scripts/e2e.sh" "$root/scripts/isolated.sh" "$repo/scripts/"
cp "$root/tools/node/package.json" "$root/tools/node/package-lock.json" "$repo/tools/node/"
echo 'export {};' >"$repo/tests/e2e/probe.test.mjs"

# A PATH with everything of the machine's but npm (and npx, corepack), and a
# stand-in for the machine's own Node that only notes that it ran.
bin="$work/bin"
mkdir -p "$bin"
IFS=: read -ra dirs <<<"$PATH"
declare -A seen=([npm]=1 [npx]=1 [corepack]=1 [node]=1 [nodejs]=1)
links=()
for d in "${dirs[@]}" /usr/local/bin /usr/bin /bin /usr/sbin /sbin; do
  [[ -d $d ]] || continue
  for f in "$d"/*; do
    n="${f##*/}"
    [[ -n ${seen[$n]:-} || ! -x $f ]] && continue
    seen[$n]=1
    links+=("$f")
  done
done
ln -s -t "$bin" "${links[@]}"
cat >"$bin/node" <<EOF
#!/bin/sh
echo "node \$*" >>"$work/machine-node-ran"
[ "\$1" = --version ] && echo v20.0.0
exit 0
EOF
chmod +x "$bin/node"
run() { env -i HOME="$work" PATH="$bin" LANG=C.UTF-8 "$@"; }
run bash -c 'command -v npm' >/dev/null && fail "npm still on the test's PATH"

# 1. The source's own status, in a script without set -e.
rc=0
out="$(run bash -c 'source "$1/scripts/node-env.sh"; echo "after the source: $?"' _ "$repo" 2>&1)" || rc=$?
if [[ $out != *"after the source: 1"* ]]; then
  fail "sourcing node-env.sh without npm did not fail: $out"
fi
[[ $out == *"Node: npm is missing to fetch Node.js"* ]] || fail "sourcing node-env.sh said no why: $out"

# 2. The end-to-end step.
rc=0
out="$(run bash "$repo/scripts/e2e.sh" 2>&1)" || rc=$?
((rc == 1)) || fail "scripts/e2e.sh without the project's Node exited $rc, not 1: $out"
[[ $out == *"e2e: the project's Node (tools/node) could not be set up; no end-to-end file runs"* ]] ||
  fail "scripts/e2e.sh said no clear line: $out"
[[ -e $work/machine-node-ran ]] && fail "scripts/e2e.sh ran the machine's own Node: $(cat "$work/machine-node-ran")"
[[ -e $repo/tools/node/node_modules ]] && fail "tools/node was written to without npm"

# 3. Every script that sources it.
n=0
while IFS= read -r file; do
  while IFS= read -r line; do
    n=$((n + 1))
    [[ $line =~ \|\|[[:space:]]*(\{[^}]*)?(exit|return) ]] && continue
    grep -qE '^\s*set -[a-z]*e' "$file" && continue
    fail "$file goes on when the source of node-env.sh fails: $line"
  done < <(grep -E '^[^#]*(source|\.) [^ ]*node-env\.sh' "$file")
done < <(cd "$root" && grep -rlE '^[^#]*(source|\.) [^ ]*node-env\.sh' --include='*.sh' --include=run \
  scripts tests bench .ci packaging tools 2>/dev/null | grep -v -e node_modules -e "^tests/scripts/node-env-test.sh$" | sed "s|^|$root/|")
((n >= 4)) || fail "found only $n scripts that source node-env.sh (run.sh, test.sh, e2e.sh, package-test.sh at least)"

((failed == 0)) && echo "node-env test: sourcing fails without the project's Node; e2e.sh stops with 1 and runs nothing; all $n sourcing lines stop there"
exit "$failed"
