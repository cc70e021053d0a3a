#!/usr/bin/env bash
# Cross-builds the Windows programs (scripts/build-windows.sh) and runs their tests under Wine in
# a prefix of the build folder: the unit suite headless, then the tests that need a desktop (the
# tray, capture from the fake microphone through Wine's PulseAudio driver) inside
# tests/headless/run.sh. Each test executable is one ctest test (scripts/wine-gtest.sh names the
# tests in it that failed, crashed or hung); a failure is never retried.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD=${BUILD:-$root/build-windows}
export WINEPREFIX=$BUILD/wine
export WINEDEBUG=-all
jobs=${JOBS:-3}
# How many test executables run at once (default: JOBS).
test_jobs=${TEST_JOBS:-$jobs}

bash "$root/scripts/build-windows.sh"
# The first run creates the prefix; one server per phase makes each test start fast. The
# server of the desktop phase must be started inside it, to see its display and sound server.
"$root/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -w  # a server already running refuses to become persistent
status=0
wineserver -p 60
"$root/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true
ctest --test-dir "$BUILD" -L unit -j"$test_jobs" --output-on-failure || status=1
wineserver -k >/dev/null 2>&1 || true
wineserver -w
bash "$root/tests/headless/run.sh" bash -c \
  'wineserver -p 60 && "$2/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1
   ctest --test-dir "$BUILD" -L integration -j"$1" --output-on-failure' \
  - "$test_jobs" "$root" || status=1
exit $status
