#!/usr/bin/env bash
# fuzz.sh [--long | --build-only] [BUILD_DIR]: builds the libFuzzer targets with clang
# (BUILD_DIR, default build-fuzz) and fuzzes each from its seed corpus in fuzz/corpus/,
# FUZZ_JOBS (default: the number of cores) at a time. Bounded run: FUZZ_SECONDS (30) per target,
# as CI does; --long: FUZZ_SECONDS (default 600) per target. Prints executions, speed, coverage
# and time per target. New inputs stay in BUILD_DIR/fuzz-runs; a crash fails the run and shows
# the fault and the input that caused it (to keep as corpus/<target>/regression-*).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-30}
build_only=false
case "${1:-}" in
  --long) seconds=${FUZZ_SECONDS:-600}; shift ;;
  --build-only) build_only=true; shift ;;
esac
build=${1:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-$(nproc)}

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DLARKSCRIB_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
$build_only && exit 0

# Store files go to memory: each save would wait for the disk otherwise.
scratch=/dev/shm
[ -w "$scratch" ] || scratch=${TMPDIR:-/tmp}
runs=$build/fuzz-runs
rm -rf "$runs"
mkdir -p "$runs"
targets=$(cd "$root/fuzz/corpus" && ls)

fuzz_one() {
  local name=$1 dir=$runs/$1
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp "$root/fuzz/corpus/$name"/* "$dir/corpus/"
  # Leaks are reported by the unit tests under AddressSanitizer; here they would stop the run
  # at the first object a static keeps.
  TMPDIR=$scratch ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus" \
    >"$dir/log" 2>&1
}

echo "fuzz: $(echo "$targets" | wc -w) targets for ${seconds}s each, $jobs at a time"
export -f fuzz_one
export root build runs seconds scratch
echo "$targets" | xargs -P "$jobs" -I{} bash -c 'fuzz_one {} || echo {} >>"$runs/failed"'
failed=()
[ -f "$runs/failed" ] && mapfile -t failed <"$runs/failed"

printf '%-18s %12s %10s %8s %8s %8s\n' target executions exec/s cov features seconds
for name in $targets; do
  log=$runs/$name/log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  printf '%-18s %12s %10s %8s %8s %8s\n' "$name" "${execs:--}" "${rate:--}" "${cov:--}" \
    "${ft:--}" "${took:--}"
done

if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "fuzz: $name failed; its log: $runs/$name/log" >&2
    ls "$runs/$name/artifacts" >&2 || true
    grep -m1 -A30 'ERROR\|runtime error\|deadly signal' "$runs/$name/log" >&2 || true
  done
  exit 1
fi
