#!/usr/bin/env bash
# Stop-hotkey-to-clipboard time by phase and the program's memory, inside the headless desktop.
#   bash bench/pipeline/run.sh [BUILD_DIR]    (default build-bench)
#   MEMORY_ONLY=1 bash bench/pipeline/run.sh BUILD_DIR   only the memory figures, from any build
# BUILD_DIR must be configured with -DLARKSCRIB_DEBUG_LOG=ON (the phases come from the program's
# DEBUG timing lines) and -DLARKSCRIB_BACKEND_URL=http://127.0.0.1:8797 (the stand-in backend
# this script starts). RUNS=N changes the count of runs (default 5); SECONDS_LIST the recording
# lengths (default "5 60"); BACKEND=quick answers at once instead of recognising (bench/pipeline/
# quick_backend.py), for lengths the stand-in backend cannot recognise within the program's 30 s.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build-bench}" && pwd)
if [ -z "${HL_RUN:-}" ]; then
  export SNIWATCHER=${SNIWATCHER:-$root/build/tests/sniwatcher}
  exec bash "$root/tests/headless/run.sh" bash "$0" "$build"
fi
if [ -n "${MEMORY_ONLY:-}" ]; then
  exec python3 "$here/pipeline_bench.py" --memory "$build" "${RUNS:-5}"
fi
exec python3 "$here/pipeline_bench.py" "$build" "${RUNS:-5}" ${SECONDS_LIST:-5 60}
