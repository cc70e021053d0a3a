#!/usr/bin/env bash
# shutdown-stress.sh [ROUNDS] [SANITIZERS...]: builds the shutdown driver under each sanitizer
# (default: address thread) and ends the loaded program, and a program in the middle of a
# recording, ROUNDS times each (default 200) by each route (tray "quit" over D-Bus, SIGTERM,
# SIGINT) inside a headless desktop. Prints the time per sanitizer and the median time from a
# quit to the recording program's exit; any failure names the route, the round and the
# program's output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-200}
shift || true
sanitizers=("${@:-address thread}")
# shellcheck disable=SC2206
sanitizers=(${sanitizers[*]})

status=0
for sanitizer in "${sanitizers[@]}"; do
  dir=$root/build-$sanitizer
  cmake -S "$root" -B "$dir" -G Ninja -DLARKSCRIB_SANITIZE="$sanitizer" -DLARKSCRIB_BUILD_BENCH=OFF \
    -DLARKSCRIB_BUILD_UI=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target e2e_shutdown shutdown_driver sniwatcher
  echo "== $rounds rounds per route under $sanitizer sanitizer"
  start=$(date +%s)
  supp=$root/tests/headless/tsan.supp
  if TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$supp" \
    LARKSCRIB_SHUTDOWN_ROUNDS=$rounds SNIWATCHER=$dir/tests/sniwatcher \
    bash "$root/tests/headless/run.sh" "$dir/tests/e2e/shutdown/e2e_shutdown" \
    --gtest_filter='Shutdown.EveryRoute*'; then
    echo "== $sanitizer: $((6 * rounds)) exits with code 0 in $(($(date +%s) - start)) s"
  else
    echo "== $sanitizer: FAILED after $(($(date +%s) - start)) s"
    status=1
  fi
done
exit $status
