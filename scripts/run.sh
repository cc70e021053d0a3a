#!/usr/bin/env bash
# Installs the dependencies, builds, and runs LarkScrib against the stand-in backend.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
# Its own build folder, so the test build keeps its options.
bash scripts/build.sh build-app -DLARKSCRIB_BUILD_TESTS=OFF -DLARKSCRIB_BUILD_BENCH=OFF
if [ -x build-app/backend/larkscrib-backend ]; then
  build-app/backend/larkscrib-backend &
  backend=$!
  trap 'kill $backend 2>/dev/null' EXIT
fi
build-app/larkscrib
