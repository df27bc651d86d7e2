#!/usr/bin/env bash
# Runs the end-to-end files side by side, each in a network namespace of its own
# (the sign-in receiver's port is fixed), and prints each file's output once it
# ends. KB_E2E_JOBS sets how many windows run at once (default: from the cores
# and the memory, below); arguments narrow the run to those files.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/node-env.sh" || { echo "e2e: the project's Node (tools/node) could not be set up; no end-to-end file runs" >&2; exit 1; }
cd "$root/tests/e2e"

# How many windows at once. One window (the program under the sanitizers, its
# web and network processes, Xvfb, the window manager, WebKitWebDriver, the
# stand-ins and the file's own Node) holds 0.5 to 0.9 GiB, the longest ones up
# to 1.4 GiB (measured: the sum of its processes' PSS). A window's web process
# draws in software and keeps a core busy in bursts, between which it waits on
# its program, its timers and the stand-ins: on two cores of a busy machine
# (measured) the 33 files took 9 to 13 minutes six at once, 14 four at once and
# 37 one at a time. The default is the smaller of three per core and as many as
# the memory available now holds at PER_WINDOW_MIB each, less a reserve for the
# rest of the machine; at least one.
per_window_mib=1500
jobs_per_core=3
reserve_mib=2048
cores="$(nproc)"
if [[ -n "${KB_E2E_JOBS:-}" ]]; then
  jobs="$KB_E2E_JOBS"
else
  avail_mib="$(awk '/^MemAvailable:/ {print int($2 / 1024)}' /proc/meminfo)"
  jobs=$((cores * jobs_per_core))
  by_memory=$(((avail_mib - reserve_mib) / per_window_mib))
  ((by_memory < jobs)) && jobs=$by_memory
  ((jobs < 1)) && jobs=1
  echo "e2e: $jobs windows at once ($cores cores, $avail_mib MiB of memory available; KB_E2E_JOBS sets it)"
fi
((jobs < 1)) && jobs=1
# A window's waits stretch by the windows per core (tests/e2e/harness.mjs): more
# windows on a core each get less of it.
export KB_E2E_TIME_SCALE="${KB_E2E_TIME_SCALE:-$(((jobs + cores - 1) / cores))}"
logs="$root/build/e2e-logs"
rm -rf "$logs" && mkdir -p "$logs"
files=()
for a in "$@"; do files+=("./$(basename "$a")"); done
if ((${#files[@]} == 0)); then
  # The longest files first (measured), so that none of them starts last and
  # runs on alone while the others are done; the rest in name order.
  for f in legibility stats notes upload-password sync shootfiles files upload designer viewer; do
    [[ -f "./$f.test.mjs" ]] && files+=("./$f.test.mjs")
  done
  for f in ./*.test.mjs; do
    [[ " ${files[*]} " == *" $f "* ]] || files+=("$f")
  done
fi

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
  # a test a failed hook cancelled did not pass either
  c=$(grep -E '^# cancelled [0-9]+' "$log" | tail -1 | awk '{print $3}')
  pass=$((pass + ${p:-0})); fail=$((fail + ${x:-0} + ${c:-0}))
  if [ -z "$p" ] || [ "${x:-1}" != 0 ] || [ "${c:-0}" != 0 ] || grep -qE '^=== .* \(exit [1-9]' "$log.done"; then failed+=("$(basename "$f")"); fi
done
((${#failed[@]})) && echo "e2e files that failed: ${failed[*]}"
echo "e2e: $pass passed, $fail failed or cancelled"
((status == 0 && ${#failed[@]} == 0))
