#!/usr/bin/env bash
# Installs the dependencies, builds, and runs LarkScrib against the stand-in backend: speech
# recognition over http on port 8787, updates over https on port 8788 with a certificate
# authority and a signing key made in the build folder (scripts/make-update-keys.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
# Its own build folder, so the test build keeps its options.
keys=$root/build-app/update-keys
bash scripts/make-update-keys.sh "$keys"
bash scripts/build.sh build-app -DLARKSCRIB_BUILD_TESTS=OFF -DLARKSCRIB_BUILD_BENCH=OFF \
  -DLARKSCRIB_UPDATER_URL=https://127.0.0.1:8788 \
  -DLARKSCRIB_UPDATER_PUBKEY="$(base64 -w0 "$keys/minisign.pub")" \
  -DLARKSCRIB_UPDATER_CA_FILE="$keys/ca.pem"
if [ -x build-app/backend/larkscrib-backend ]; then
  mkdir -p build-app/releases
  build-app/backend/larkscrib-backend &
  backend=$!
  build-app/backend/larkscrib-backend --port 8788 --cert "$keys/server.pem" \
    --key "$keys/server.key" --releases build-app/releases &
  updates=$!
  trap 'kill $backend $updates 2>/dev/null' EXIT
fi
build-app/larkscrib
