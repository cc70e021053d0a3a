#!/usr/bin/env bash
# Installs the dependencies, builds, and runs LarkScrib against the stand-in backend.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh build -DLARKSCRIB_BUILD_TESTS=OFF -DLARKSCRIB_BUILD_BENCH=OFF
if [ -x build/backend/larkscrib-backend ]; then
  build/backend/larkscrib-backend &
  backend=$!
  trap 'kill $backend 2>/dev/null' EXIT
fi
build/larkscrib
