#!/usr/bin/env bash
# Cross-builds the Windows programs (scripts/build-windows.sh) and runs their tests under Wine in
# a prefix of the build folder: the unit suite headless, then the tests that need a desktop (the
# tray, capture from the fake microphone through Wine's PulseAudio driver) inside
# tests/headless/run.sh. Each test program is one ctest test (scripts/wine-gtest.sh names the
# tests in it that failed, crashed or hung); a failure is never run again. With
# LARKSCRIB_JUNIT_DIR set, each phase writes its JUnit report there (windows-<label>.xml).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD=${BUILD:-$root/build-windows}
export WINEPREFIX=$BUILD/wine
export WINEDEBUG=-all
jobs=${JOBS:-3}
# How many test programs run at once: most of a program's time is Wine waiting, not computing.
export TEST_JOBS=${TEST_JOBS:-$((jobs * 2))}

# One phase, inside the environment it needs: `test-windows.sh --phase LABEL [tray]`. The
# server started here sees the phase's display and sound server; it stays up between tests, so
# each starts fast. Wine's desktop process is held up for the whole phase, before any test: Wine
# would end it after each program and start it again with the next one's first window, which
# waits for it only ten seconds (docs/windows.md).
if [ "${1:-}" = --phase ]; then
  label=$2
  holder_args=("${@:3}")
  # The holder prints "ready" once its window stands. "not ready" means the desktop process
  # outlasted Wine's wait: the desktop then lacks the display's driver for as long as anything
  # holds it, so Wine starts over, at most five times.
  ready=$(mktemp -u)
  mkfifo "$ready"
  line=
  for attempt in 1 2 3 4 5; do
    wineserver -p 60
    "$root/scripts/wine-run.sh" "$BUILD/tests/unit/platform/wine_desktop_holder.exe" \
      "${holder_args[@]}" >"$ready" &
    read -r -t 300 line <"$ready" || true
    line=${line%$'\r'}
    [ "$line" = "not ready" ] || break
    echo "test-windows: Wine's desktop was not up in time (attempt $attempt); Wine starts over" >&2
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w
  done
  rm -f "$ready"
  status=0
  if [ "${line%$'\r'}" != ready ]; then
    echo "test-windows: Wine's desktop did not start for the $label tests" >&2
    status=1
  else
    junit=()
    if [ -n "${LARKSCRIB_JUNIT_DIR:-}" ]; then
      mkdir -p "$LARKSCRIB_JUNIT_DIR"
      junit=(--output-junit "$(cd "$LARKSCRIB_JUNIT_DIR" && pwd)/windows-$label.xml")
    fi
    ctest --test-dir "$BUILD" -L "$label" -j"$TEST_JOBS" --output-on-failure "${junit[@]}" ||
      status=1
  fi
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w
  exit $status
fi

bash "$root/scripts/build-windows.sh"
# The first run creates the prefix.
"$root/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -w  # a server already running refuses to become persistent
status=0
bash "$0" --phase unit || status=1
bash "$root/tests/headless/run.sh" bash "$0" --phase integration tray || status=1
exit $status
