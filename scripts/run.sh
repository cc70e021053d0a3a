#!/usr/bin/env bash
# Installs what building and running LarkScrib needs, builds it, installs it for this user (into
# ~/.local, or LARKSCRIB_PREFIX) and runs the installed program against the stand-in backend:
# speech recognition over http on port 8787, updates over https on port 8788 with a certificate
# authority and a signing key made in the build folder (scripts/make-update-keys.sh).
# scripts/uninstall.sh removes the installation again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# A desktop program needs a graphical session: without one nothing is installed or built.
no_session() {
  echo "run.sh: LarkScrib is a desktop program and needs a graphical session: $1." >&2
  echo "run.sh: run this command in a terminal of your desktop session (an X11 session, or" \
    "Wayland with XWayland), or give it one (DISPLAY, e.g. ssh -X). Nothing was installed." >&2
  exit 1
}
[ -n "${DISPLAY:-}" ] || no_session "DISPLAY is not set"
if [[ $DISPLAY =~ ^(unix)?:([0-9]+)(\.[0-9]+)?$ ]] && [ ! -S "/tmp/.X11-unix/X${BASH_REMATCH[2]}" ]; then
  no_session "no X server listens for DISPLAY=$DISPLAY"
fi

# Only what building and running the program needs; the test command installs its toolchain.
bash scripts/install-deps.sh build desktop
# Its own build folder, so the test build keeps its options.
keys=$root/build-app/update-keys
prefix=${LARKSCRIB_PREFIX:-$HOME/.local}
bash scripts/make-update-keys.sh "$keys"
bash scripts/build.sh build-app -DLARKSCRIB_BUILD_TESTS=OFF -DLARKSCRIB_BUILD_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DLARKSCRIB_UPDATER_URL=https://127.0.0.1:8788 \
  -DLARKSCRIB_UPDATER_PUBKEY="$(base64 -w0 "$keys/minisign.pub")" \
  -DLARKSCRIB_UPDATER_CA_FILE="$keys/ca.pem"
# Installed for this user, so that updates, launch at login and the menu entry have a program of
# their own to point at (a program in a build folder cannot be updated).
cmake --install build-app --prefix "$prefix" >/dev/null
if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$prefix/share/applications" || true
fi
echo "run.sh: installed in $prefix (bin/larkscrib, lib/larkscrib); scripts/uninstall.sh removes it"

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
"$prefix/bin/larkscrib" "$@" &
program=$!
handed=0
trap 'handed=1; kill -TERM $program 2>/dev/null || true' TERM INT
while :; do
  handed=0
  wait $program && status=0 || status=$?
  [ $handed = 1 ] || break # a handed-on signal cut the wait short: wait for the program again
done
exit $status
