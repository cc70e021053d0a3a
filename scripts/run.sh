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
# What the script starts beside the program ends with it.
backends=()
trap 'kill "${backends[@]}" 2>/dev/null || true' EXIT
if [ -x build-app/backend/larkscrib-backend ]; then
  mkdir -p build-app/releases
  build-app/backend/larkscrib-backend &
  backends+=($!)
  build-app/backend/larkscrib-backend --port 8788 --cert "$keys/server.pem" \
    --key "$keys/server.key" --releases build-app/releases &
  backends+=($!)
fi
# The tray, notifications, the keyring and the accessibility bus are reached over the session
# bus; outside a desktop session, one is started for the program and ends with it.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/bus" ]; then
  { read -r address && read -r bus; } < <(dbus-daemon --session --fork --nosyslog \
    --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$address
  backends+=("$bus")
fi
# The script's status is the program's own. A SIGTERM or SIGINT that reaches the script is
# handed to the program, which shuts down in order; the script waits for it.
build-app/larkscrib "$@" &
program=$!
handed=0
trap 'handed=1; kill -TERM $program 2>/dev/null || true' TERM INT
while :; do
  handed=0
  wait $program && status=0 || status=$?
  [ $handed = 1 ] || break # a handed-on signal cut the wait short: wait for the program again
done
exit $status
