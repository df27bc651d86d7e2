#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# the C++ suites under AddressSanitizer + UBSan, the real window, the installed
# package, then a short run of each fuzzer. Prints each step's duration at the end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"

# Each step's name, seconds and the CPU seconds its processes used, printed when
# the script ends, passed or failed. The CPU column tells what a machine with
# fewer cores would take for the steps that keep every core busy.
step_names=()
step_secs=()
step_cpus=()
current=""
current_start=0
current_cpu=0
run_start=$SECONDS
beside_pid=""
# CPU seconds (user + system) of every child this shell has waited for.
# `times` runs in this shell (a subshell would count only its own children).
cpu_file="$(mktemp)"
children_cpu() {
  times >"$cpu_file"
  tail -1 "$cpu_file" | awk '{ n = 0; for (i = 1; i <= 2; i++) { split($i, a, "m"); n += a[1] * 60 + a[2] } printf "%d", n }'
}
print_times() {
  local rc=$? cpu=0 i
  rm -f "$cpu_file" "$cpu_file.at"
  # a step that failed leaves no build behind it running
  if [ -n "$beside_pid" ] && kill -0 "$beside_pid" 2>/dev/null; then kill -- -"$beside_pid" 2>/dev/null || true; fi
  echo
  echo "Step durations (wall, CPU):"
  for i in "${!step_names[@]}"; do
    printf '  %-38s %4dm%02ds %5dm%02ds\n' "${step_names[$i]}" $((step_secs[i] / 60)) $((step_secs[i] % 60)) $((step_cpus[i] / 60)) $((step_cpus[i] % 60))
    cpu=$((cpu + step_cpus[i]))
  done
  if [ -n "$current" ]; then
    local s=$((SECONDS - current_start))
    printf '  %-38s %4dm%02ds  (failed)\n' "$current" $((s / 60)) $((s % 60))
  fi
  # The whole run's wall time: the builds beside overlap the steps they ran beside.
  local total=$((SECONDS - run_start))
  printf '  %-38s %4dm%02ds %5dm%02ds\n' "total" $((total / 60)) $((total % 60)) $((cpu / 60)) $((cpu % 60))
  exit "$rc"
}
trap print_times EXIT
step() {
  current="$1"
  current_start=$SECONDS
  children_cpu >"$cpu_file.at"
  current_cpu=$(cat "$cpu_file.at")
  shift
  "$@"
  step_names+=("$current")
  step_secs+=($((SECONDS - current_start)))
  children_cpu >"$cpu_file.at"
  step_cpus+=($(($(cat "$cpu_file.at") - current_cpu)))
  current=""
}

# The run command's packages and the tests' (their servers as programs only: no service started or enabled).
step "packages" bash scripts/install-deps.sh --tests
# What the run command installs, the tests' install leaving no service on, and node-env.sh stopping its scripts.
step "set-up scripts" bash -c 'bash tests/scripts/install-deps-test.sh && bash tests/scripts/node-env-test.sh'
# The page, the stand-ins and the window's harness run on the project's own Node
# (tools/node), the one a fresh Debian 12 gets from the install step.
step "Node" source scripts/node-env.sh
echo "Node $(node --version) from $(command -v node), npm $(npm --version)"

# A second run on the same machine recompiles only what changed.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
fi

# The page is built first: the C++ build embeds ui/dist. The lint holds the
# page's layers (no cross-feature or upward import, no circle, one door to the shell).
page() { kb_npm_ci ui --always && (cd ui && npm run build && npm run lint && npx vitest run); }
step "page: build, lint and Vitest" page

step "ASan build" bash -c "cmake --preset asan && cmake --build --preset asan -j $jobs"

# The optimised program (for the package and the local run) and the fuzzers build
# beside CTest and the end-to-end files, at the lowest priority: the builds take
# the CPU the tests leave idle (a test waiting on a timer, a server, a window)
# and give it back as soon as a test wants it. The steps after the end-to-end
# files wait for them; their time is a line of its own, and their log is
# build/builds-beside.log. (The end-to-end step's CPU column is a floor: it
# counts only the processes this shell came to wait for, which leaves out most
# of what the windows' web processes use; six windows keep two cores busy.)
beside_log="$root/build/builds-beside.log"
builds_beside() {
  # a file of its own for `times`, which the steps' shell writes meanwhile
  local start=$SECONDS rc=0 cpu_file="$beside_log.times-raw"
  nice -n 19 bash -c "cmake --preset release -DKB_BUILD_BENCH=OFF >/dev/null && cmake --build --preset release -j $jobs &&
    cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j $jobs --target fuzzers" >"$beside_log" 2>&1 || rc=$?
  children_cpu >"$beside_log.cpu"  # in this shell: `times` in a subshell counts only its own children
  echo "$((SECONDS - start)) $(cat "$beside_log.cpu")" >"$beside_log.times"
  return "$rc"
}
# Its own process group (not its own session, whose scheduling group would let it
# take half the CPU whatever its priority), so a failed step can stop it whole.
set -m
builds_beside &
beside_pid=$!
set +m
step "CTest" ctest --preset asan -j "$jobs"

# The real window under Xvfb, driven through WebKitWebDriver, against the stand-ins.
e2e() {
  # The stand-ins' own checks first: the window's tests lean on them.
  kb_npm_ci tests/standins --always && (cd tests/standins && npm test)
  # The files run side by side, each in its own network namespace (scripts/e2e.sh).
  kb_npm_ci tests/e2e --always
  KESTRELBAY_BIN="$root/build/asan/kestrelbay" bash scripts/e2e.sh
}
step "end-to-end" e2e

# The steps after need the builds beside: their wait is not a step's CPU.
beside_rc=0 waited=$SECONDS
wait "$beside_pid" || beside_rc=$?
beside_pid=""
beside_secs=0 beside_cpu=0
[ -f "$beside_log.times" ] && read -r beside_secs beside_cpu <"$beside_log.times"
step_names+=("builds beside: release, fuzz$( ((beside_rc == 0)) || echo ' (failed)')" "  waited for them after end-to-end")
step_secs+=("$beside_secs" $((SECONDS - waited)))
step_cpus+=("$beside_cpu" 0)
if ((beside_rc != 0)); then
  tail -50 "$beside_log"
  echo "the release or the fuzz build failed (build/builds-beside.log)" >&2
  exit 1
fi

# The .deb package, installed on this machine and started in a real window.
step "package" bash scripts/package-test.sh
# The local run never starts the program when its stand-ins fail (uses the release build).
step "local run, failing stand-ins" bash tests/scripts/run-standins-fail.sh

step "fuzz runs" bash scripts/run-fuzzers.sh build/fuzz "${KB_FUZZ_SECONDS:-20}"
