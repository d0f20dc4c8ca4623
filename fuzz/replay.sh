#!/usr/bin/env bash
# Runs every fuzz target once over its kept corpus (fuzz/corpus/<target>/):
# seconds, part of the test command, so a fixed finding stays fixed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
bash "$root/fuzz/build.sh"
log="$(mktemp)"; trap 'rm -f "$log"' EXIT
for dir in "$root"/fuzz/corpus/*/; do
  target="$(basename "$dir")"
  if ASAN_OPTIONS=detect_leaks=1 "$build_dir/fuzz/$target" -runs=0 -timeout=10 "$dir" >"$log" 2>&1; then
    echo "== $target: $(ls "$dir" | wc -l) corpus inputs pass"
  else
    cat "$log"; echo "== $target: FAILED"; exit 1
  fi
done
