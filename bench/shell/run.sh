#!/usr/bin/env bash
# The desktop shell's benchmark: builds the optimised program and the bare
# WebKitGTK window, both showing a copy of the page with the benchmark's probe
# (probe.js) loaded first, then, under a private Xvfb, starts each (and the
# program signed out, the equal-work baseline) through WebKitWebDriver and
# prints, against them and the bare window's load event, start to the
# load event, to the first drawn screen and (the program, signed in to the
# stand-ins) to the calendar's events drawn; idle memory; the command round trip;
# and an idle run of the signed-in program with its calendar poll and live socket
# running: timers, memory and CPU over time. Not part of the tests.
#   KB_BENCH_SHELL_BUILD  build folder (default build/bench-shell)
#   KB_BENCH_SHELL_RUNS   starts of each (default 5; 0 runs only the idle run)
#   KB_BENCH_SHELL_CALLS  round trips per start (default 1000)
#   KB_BENCH_SHELL_SETTLE_MS  wait after the load event before reading memory (default 3000)
#   KB_BENCH_SHELL_EVENTS  events in the stand-in calendar's week (default 200)
#   KB_BENCH_SHELL_IDLE_S  length of the idle run in seconds (default 600; 0 skips it)
#   KB_BENCH_SHELL_SAMPLE_S  seconds between the idle run's samples (default 30)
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

[ -d tests/standins/node_modules ] || (cd tests/standins && npm ci --no-audit --no-fund)

# The page with the probe first, for both windows.
page="$root/$build/page"
rm -rf "$page" && mkdir -p "$page"
cp -r ui/dist/. "$page/"
cp bench/shell/probe.js "$page/bench-probe.js"
sed -i '0,/<script/s//<script src="\/bench-probe.js"><\/script>\n    &/' "$page/index.html"
grep -q bench-probe "$page/index.html" || { echo "bench/shell: could not add the probe to the page" >&2; exit 1; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKB_BUILD_TESTS=OFF -DKB_UI_DIST="$page" >/dev/null
cmake --build "$build" --target kestrelbay bench_shell_bare_window -j "$(nproc)"

exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  node bench/shell/bench.mjs --program "$build/kestrelbay" --bare "$build/bench/shell/bench_shell_bare_window" --page "$page"
