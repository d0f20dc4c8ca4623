#!/usr/bin/env bash
# Builds every fuzz target with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/fuzz/ (or $FUZZ_BUILD_DIR/fuzz).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
source "$root/scripts/lib/ccache.sh"
if [ ! -f "$build_dir/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=12 \
    -DVYN_SANITIZE=fuzzer -DVYN_BUILD_FUZZ=ON -DVYN_BUILD_TESTS=OFF -DVYN_BUILD_BENCH=OFF \
    "${CCACHE_LAUNCHER[@]}" >/dev/null
fi
mapfile -t targets < <(find "$root/fuzz/targets" -name 'fuzz_*.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
ninja -C "$build_dir" -j "${JOBS:-$(nproc)}" "${targets[@]}"
