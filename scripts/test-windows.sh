#!/usr/bin/env bash
# Cross-builds the Windows programs (scripts/build-windows.sh) and runs their unit tests under
# Wine in a prefix of the build folder. Without DISPLAY Wine runs headless.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD=${BUILD:-$root/build-windows}
export WINEPREFIX=$BUILD/wine
export WINEDEBUG=-all

bash "$root/scripts/build-windows.sh"
# The first run creates the prefix; one server for the whole run makes each test start fast.
"$root/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true
wineserver -p 60
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
ctest --test-dir "$BUILD" -L unit -j"${JOBS:-3}" --output-on-failure
