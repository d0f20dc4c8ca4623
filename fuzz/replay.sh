#!/usr/bin/env bash
# Runs every fuzz target once over its kept corpus (fuzz/corpus/<target>/),
# built with AddressSanitizer and UndefinedBehaviorSanitizer in the sanitizer
# build folder (build-asan/): seconds, part of the test command, so a fixed
# finding stays fixed. fuzz/run.sh does the fuzzing itself, with clang.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${ASAN_BUILD_DIR:-$root/build-asan}"
mapfile -t targets < <(find "$root/fuzz/targets" -name 'fuzz_*.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
ninja -C "$build_dir" -j "${JOBS:-$(nproc)}" "${targets[@]}"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
for target in "${targets[@]}"; do
  echo "== $target"
  "$build_dir/fuzz/$target" "$root/fuzz/corpus/$target"
done
