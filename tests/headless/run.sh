#!/usr/bin/env bash
# run.sh COMMAND [ARGS...]: runs COMMAND inside a fresh headless desktop (env.sh) and tears the
# desktop down afterwards, whatever COMMAND's outcome. Exits with COMMAND's status.
#
# The desktop gets a network and an X socket folder of its own where the machine allows it (a
# network and mount namespace: as root, or as a user with user namespaces): its X server, whose
# display number Xvfb picks among the free ones, cannot meet another X server on the machine,
# and its loopback ports are its own. Where the machine refuses, the desktop shares the machine's
# network and X socket folder, says so, and sets no HL_PRIVATE_NETWORK.
set -u
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${HL_NAMESPACED:-}" ]; then
  refusals=""
  for flags in "--mount --net" "--map-root-user --mount --net"; do
    if why=$(unshare $flags true 2>&1); then
      HL_NAMESPACED=1 exec unshare $flags -- bash "$0" "$@"
    fi
    refusals="$refusals; unshare $flags: ${why:-refused}"
  done
  echo "headless: no private network here (${refusals#; }); the desktop shares the machine's" >&2
elif [ "$HL_NAMESPACED" = 1 ]; then
  # What an X server on the machine would meet: its sockets' folder (the abstract sockets are
  # the network namespace's already).
  ip link set lo up || exit 1
  mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777 larkscrib-x11 /tmp/.X11-unix || exit 1
  export HL_PRIVATE_NETWORK=1 HL_NAMESPACED=done
fi

. "$here/env.sh"
trap 'headless_down' EXIT
trap 'exit 130' INT TERM
headless_up || { echo "headless: environment failed to start" >&2; exit 1; }
"$@"
