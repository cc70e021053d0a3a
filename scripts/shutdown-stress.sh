#!/usr/bin/env bash
# shutdown-stress.sh [ROUNDS] [SANITIZERS...]: builds the shutdown driver under each sanitizer
# (default: address thread) and ends the loaded program, and a program in the middle of a
# recording, ROUNDS times each (default 200) by each route (tray "quit" over D-Bus, SIGTERM,
# SIGINT) inside a headless desktop. Prints the time per sanitizer and the median time from a
# quit to the recording program's exit; any failure names the route, the round and the
# program's output. A build folder that exists (scripts/test.sh's) is built as it is configured:
# reconfigured here, it would lose its front end. The runs take the sanitizer options of
# scripts/test.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-200}
shift || true
sanitizers=("${@:-address thread}")
# shellcheck disable=SC2206
sanitizers=(${sanitizers[*]})

supp=$root/tests/headless
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$supp/tsan.supp"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp"

status=0
for sanitizer in "${sanitizers[@]}"; do
  dir=$root/build-$sanitizer
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DLARKSCRIB_SANITIZE="$sanitizer" \
      -DLARKSCRIB_BUILD_BENCH=OFF -DLARKSCRIB_BUILD_UI=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
  fi
  cmake --build "$dir" -j "$(nproc)" --target e2e_shutdown shutdown_driver sniwatcher
  echo "== $rounds rounds per route under $sanitizer sanitizer"
  start=$(date +%s)
  if LARKSCRIB_SHUTDOWN_ROUNDS=$rounds SNIWATCHER=$dir/tests/sniwatcher \
    bash "$root/tests/headless/run.sh" "$dir/tests/e2e/shutdown/e2e_shutdown" \
    --gtest_filter='Shutdown.EveryRoute*'; then
    echo "== $sanitizer: $((6 * rounds)) exits with code 0 in $(($(date +%s) - start)) s"
  else
    echo "== $sanitizer: FAILED after $(($(date +%s) - start)) s"
    status=1
  fi
done
exit $status
