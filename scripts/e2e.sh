#!/usr/bin/env bash
# Runs the end-to-end files side by side, each in a network namespace of its own
# (the sign-in receiver's port is fixed), and prints each file's output once it
# ends. KB_E2E_JOBS sets how many windows run at once (default: half the cores);
# arguments narrow the run to those files.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/node-env.sh" || { echo "e2e: the project's Node (tools/node) could not be set up; no end-to-end file runs" >&2; exit 1; }
cd "$root/tests/e2e"
jobs="${KB_E2E_JOBS:-$(( $(nproc) / 2 ))}"
((jobs < 1)) && jobs=1
logs="$root/build/e2e-logs"
rm -rf "$logs" && mkdir -p "$logs"
files=()
for a in "$@"; do files+=("./$(basename "$a")"); done
((${#files[@]})) || files=(./*.test.mjs)

run_one() {
  local f="$1" log="$2/$(basename "$1").log" start=$SECONDS
  bash "$3/scripts/isolated.sh" node --test "$f" >"$log" 2>&1
  local rc=$?
  { echo "=== $(basename "$f") (exit $rc, $((SECONDS - start)) s)"; cat "$log"; } >"$log.done"
  cat "$log.done"
  return $rc
}
export -f run_one

printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$logs" "$root"
status=$?

# A file whose page's web process crashed (inside the system's software GL
# driver, on a machine without a GPU) runs once more, and says so.
for f in "${files[@]}"; do
  log="$logs/$(basename "$f").log"
  if ! grep -qE '^# fail 0$' "$log" && grep -q "the page's web process crashed during this file" "$log"; then
    echo "=== $(basename "$f"): the page's web process crashed; running the file once more"
    mv "$log" "$log.crashed"
    run_one "$f" "$logs" "$root"
  fi
done

# each file's last run decides (a rerun rewrote its exit line)
status=0
grep -qE '^=== .* \(exit [1-9]' "$logs"/*.log.done && status=1

pass=0 fail=0 failed=()
for f in "${files[@]}"; do
  log="$logs/$(basename "$f").log"
  p=$(grep -E '^# pass [0-9]+' "$log" | tail -1 | awk '{print $3}')
  x=$(grep -E '^# fail [0-9]+' "$log" | tail -1 | awk '{print $3}')
  pass=$((pass + ${p:-0})); fail=$((fail + ${x:-0}))
  if [ -z "$p" ] || [ "${x:-1}" != 0 ]; then failed+=("$(basename "$f")"); fi
done
((${#failed[@]})) && echo "e2e files that failed: ${failed[*]}"
echo "e2e: $pass passed, $fail failed"
((status == 0 && ${#failed[@]} == 0))
