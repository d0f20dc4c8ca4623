#!/usr/bin/env bash
# Fuzzes every target for a bounded time each (default 300 s), starting from
# its seed corpus in fuzz/corpus/<target>/. New inputs go to a scratch corpus
# (build-fuzz/corpus/<target>); a crash, leak or hang leaves its input in
# build-fuzz/findings/<target>/ and fails the run.
#   fuzz/run.sh [seconds per target] [target ...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-300}"; shift || true
bash "$root/fuzz/build.sh"
mapfile -t targets < <(if [ $# -gt 0 ]; then printf '%s\n' "$@"; else find "$root/fuzz/targets" -name 'fuzz_*.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort; fi)
failed=0
for target in "${targets[@]}"; do
  scratch="$build_dir/corpus/$target"; findings="$build_dir/findings/$target"
  mkdir -p "$scratch" "$findings"
  echo "== $target: ${seconds}s"
  if ! (cd "$findings" && ASAN_OPTIONS=detect_leaks=1 "$build_dir/fuzz/$target" -max_total_time="$seconds" \
        -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 "$scratch" "$root/fuzz/corpus/$target" \
        2>"$findings/log.txt"); then
    echo "   finding: see $findings"; failed=1
  fi
  grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$findings/log.txt" | sed 's/^/   /' || true
done
exit "$failed"
