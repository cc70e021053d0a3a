#!/usr/bin/env bash
# private_network.sh COMMAND [ARGS...]: runs COMMAND in a network namespace of its own, whose
# loopback is up and holds nothing else, so that COMMAND may own the fixed ports of the build
# (the backend's 127.0.0.1:8787, the updater's 8788) whatever else runs on the machine. Fails at
# once, saying why, where the machine grants no such namespace: a test never falls back to the
# shared loopback.
#
# Inside, the X server's abstract socket is out of reach (abstract names belong to a network
# namespace) and its file in /tmp/.X11-unix may be another server's: the desktop keeps a link to
# its own in $HL_X11_UNIX (tests/headless/env.sh), which a mount namespace of COMMAND's own puts
# in place of /tmp/.X11-unix. D-Bus and PulseAudio are reached through files, which need nothing.
#
# As root the namespaces need no user namespace, which a chroot refuses; otherwise a user
# namespace maps the caller to root inside.
set -u

if [ "${1:-}" = --inside ]; then
  shift
  PATH=$PATH:/usr/sbin:/sbin
  ip link set lo up || exit 1
  mount --bind "$HL_X11_UNIX" /tmp/.X11-unix || exit 1
  export LARKSCRIB_PRIVATE_NETWORK=1
  exec "$@"
fi

display=${DISPLAY:-}
display=${display#:}
display=${display%%.*}
if [ -z "${HL_X11_UNIX:-}" ] || [ ! -S "$HL_X11_UNIX/X$display" ]; then
  echo "no private network: the desktop kept no X socket for DISPLAY=${DISPLAY:-}" \
    "(run inside tests/headless/run.sh)" >&2
  exit 1
fi

attempts=()
[ "$(id -u)" -eq 0 ] && attempts+=("-n -m")
attempts+=("-r -n -m")
refusals=""
for flags in "${attempts[@]}"; do
  # shellcheck disable=SC2086
  if refusal=$(unshare $flags true 2>&1); then
    # shellcheck disable=SC2086
    exec unshare $flags -- "$BASH" "$0" --inside "$@"
  fi
  refusals+="; unshare $flags: ${refusal:-refused}"
done
echo "no private network for the test, and it will not share the machine's loopback${refusals}" >&2
exit 1
