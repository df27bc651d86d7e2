#!/usr/bin/env bash
# The desktop shell's benchmark: builds the optimised program and the bare
# WebKitGTK window, then, under a private Xvfb, starts each through
# WebKitWebDriver and prints start time, idle memory and the command round trip
# against the bare window. Not part of the tests.
#   KB_BENCH_SHELL_BUILD  build folder (default build/bench-shell)
#   KB_BENCH_SHELL_RUNS   starts of each (default 5)
#   KB_BENCH_SHELL_CALLS  round trips per start (default 1000)
#   KB_BENCH_SHELL_SETTLE_MS  wait after the load event before reading memory (default 3000)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
build="${KB_BENCH_SHELL_BUILD:-build/bench-shell}"

for tool in xvfb-run Xvfb WebKitWebDriver node cmake ninja; do
  command -v "$tool" >/dev/null || { echo "bench/shell: $tool is missing (bash scripts/install-deps.sh)" >&2; exit 1; }
done

# The page both windows show.
if [ ! -f ui/dist/index.html ]; then
  [ -d ui/node_modules ] || (cd ui && npm ci --no-audit --no-fund)
  (cd ui && npm run build)
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKB_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target kestrelbay bench_shell_bare_window -j "$(nproc)"

exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  node bench/shell/bench.mjs --program "$build/kestrelbay" --bare "$build/bench/shell/bench_shell_bare_window"
