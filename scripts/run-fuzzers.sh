#!/usr/bin/env bash
# Runs every fuzz_* binary of a build folder for a few seconds, as many at once
# as there are cores and the memory holds (each may grow to its 2 GiB limit);
# any crash fails.
set -euo pipefail
build="$1"; seconds="${2:-20}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

run_one() {
  local bin="$1" name corpus seeds
  name="$(basename "$bin")"
  corpus="$(mktemp -d)"
  seeds="$root/fuzz/corpus/${name#fuzz_}"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  echo "fuzzing $name for ${seconds}s"
  "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 "$corpus" >"$corpus.log" 2>&1 || { echo "$name failed:"; tail -50 "$corpus.log"; exit 1; }
  rm -rf "$corpus" "$corpus.log"
}
export -f run_one
export root seconds

shopt -s nullglob
bins=()
for bin in "$build"/fuzz/fuzz_*; do [ -x "$bin" ] && [ -f "$bin" ] && bins+=("$bin"); done
((${#bins[@]})) || { echo "no fuzzers in $build/fuzz" >&2; exit 1; }
jobs="$(nproc)"
by_memory=$(($(awk '/^MemAvailable:/ {print int($2 / 1024)}' /proc/meminfo) / 2048))
((by_memory < jobs)) && jobs=$by_memory
((jobs < 1)) && jobs=1
printf '%s\n' "${bins[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
