#!/usr/bin/env bash
# test-deb.sh BUILD: the Debian package of the build folder BUILD (a regular build), made with
# `cpack -G DEB`, installed with `apt-get install ./larkscrib_*.deb` into a throwaway Debian 12
# root, started there in a headless desktop of its own (tests/headless/run.sh) until its tray
# item is registered and its first window is shown, ended with SIGTERM (it must exit with status
# 0), and removed with `apt-get purge`, which must leave none of its files.
# The throwaway root is an overlay over a minimal Debian 12 root made once with debootstrap from
# the machine's own Debian mirror and kept in LARKSCRIB_DEB_CACHE (by default
# ~/.cache/larkscrib/debian12, with the packages it downloads), so a run downloads only the
# package lists. Installing and removing happen outside the desktop, whose network is private.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root_dir=$(cd "$here/.." && pwd)

# Inside the desktop: starts the installed program in ROOT with the case's folders in CASE.
if [ "${1:-}" = --start ]; then
  root=$2 case_dir=$3
  # The desktop's X socket folder, its run folder and the case's folders: the root sees them at
  # their paths.
  mkdir -p "$root/tmp/.X11-unix" "$root$HL_RUN" "$root$case_dir"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  mount --bind "$HL_RUN" "$root$HL_RUN"
  mount --bind "$case_dir" "$root$case_dir"
  # chroot and env replace themselves, so $! is the program's own process.
  chroot "$root" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$case_dir/home" \
    XDG_RUNTIME_DIR="$case_dir/run" XDG_CONFIG_HOME="$case_dir/config" \
    XDG_STATE_HOME="$case_dir/state" XDG_DATA_HOME="$case_dir/data" \
    XDG_CACHE_HOME="$case_dir/cache" DISPLAY="$DISPLAY" \
    DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" NO_AT_BRIDGE=1 \
    larkscrib >"$case_dir/program.out" 2>&1 &
  program=$!
  log() { cat "$case_dir"/state/LarkScrib/logs/* 2>/dev/null || true; }
  shown() {
    xdotool search --all --onlyvisible --pid "$program" --name '^Welcome to LarkScrib$' >/dev/null 2>&1
  }
  # First start: the onboarding window, which needs the web engine module beside the program.
  # The wait is a hang guard: the program's own end or its window and tray item end it.
  waited=0
  until shown && grep -q "StatusNotifierItem-$program-" "$HL_SNI_LOG" 2>/dev/null; do
    if ! kill -0 $program 2>/dev/null || [ $waited -ge 3000 ]; then
      echo "test-deb: the installed program did not come up"; log; cat "$case_dir/program.out"
      exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -TERM $program
  status=0
  wait $program || status=$?
  if [ $status -ne 0 ] || ! log | tail -n 1 | grep -q 'exited with code 0'; then
    echo "test-deb: the installed program ended with status $status"; log
    cat "$case_dir/program.out"
    exit 1
  fi
  echo "test-deb: the installed program started, showed its window and tray item, and quit with 0"
  exit 0
fi

# Mounting and chroot need root: as another user, the same again through sudo.
if [ "$(id -u)" -ne 0 ]; then exec sudo -E bash "$0" "$@"; fi
build=$(cd "${1:?usage: test-deb.sh BUILD}" && pwd)
real_home=$(getent passwd "$(id -un)" | cut -d: -f6)
cache=${LARKSCRIB_DEB_CACHE:-$real_home/.cache/larkscrib/debian12}
started=$SECONDS

work=$(mktemp -d "${TMPDIR:-/tmp}/larkscrib-deb-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log") ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/package/larkscrib_*.deb)
echo "test-deb: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB; $(dpkg-deb -f "$deb" Depends)"

if [ ! -d "$cache/root" ]; then
  # The machine's own entries of its Debian release: the mirror it already uses.
  sources=$(bash "$here/debian-sources.sh" deb)
  mirror=$(awk '$3 == "bookworm" {print $2; exit}' <<<"$sources")
  [ -n "$mirror" ] || { echo "test-deb: apt names no Debian mirror for this release"; exit 1; }
  echo "test-deb: making the Debian 12 root in $cache from $mirror (once)"
  mkdir -p "$cache/archives/partial"
  rm -rf "$cache/root.new"
  debootstrap --variant=minbase bookworm "$cache/root.new" "$mirror" >"$cache/debootstrap.log"
  # A fresh Debian 12 machine also has the updates and security suites.
  printf '%s\n' "$sources" >"$cache/root.new/etc/apt/sources.list"
  rm -f "$cache/root.new/etc/apt/sources.list.d/"* "$cache/root.new/var/cache/apt/archives/"*.deb
  mv "$cache/root.new" "$cache/root"
fi

# The program's own folders, reached from inside the root at the same paths.
case_dir=$work/case
mkdir -p -m 700 "$case_dir"/{run,config,state,data,cache,home}
# The desktop's tray watcher, built here: the regular build has no test programs.
cc -O2 -o "$work/sniwatcher" "$root_dir/tests/headless/sni_watcher.c" \
  $(pkg-config --cflags --libs gio-2.0)

# Everything below runs in a mount namespace of its own: its mounts end with it.
unshare -m --propagation private bash -euo pipefail -s "$cache" "$work" "$deb" "$case_dir" \
  "$here" "$root_dir" <<'INSIDE'
cache=$1 work=$2 deb=$3 case_dir=$4 here=$5 root_dir=$6
root=$work/root
mkdir -p "$root" "$work/upper" "$work/overlay-work"
mount -t overlay overlay -o "lowerdir=$cache/root,upperdir=$work/upper,workdir=$work/overlay-work" "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
mount --bind "$cache/archives" "$root/var/cache/apt/archives"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "$@"; }

in_root apt-get update -q >"$work/apt-update.log" || { cat "$work/apt-update.log"; exit 1; }
begin=$SECONDS
in_root apt-get install -y -q "/tmp/$(basename "$deb")" >"$work/apt-install.log" 2>&1 ||
  { cat "$work/apt-install.log"; exit 1; }
grep -E '^(Need to get|After this operation)' "$work/apt-install.log" | sed 's/^/test-deb: apt-get install: /'
echo "test-deb: installed in $((SECONDS - begin)) s"
if ! in_root dpkg -L larkscrib | grep -qx /usr/lib/larkscrib/larkscrib; then
  echo "test-deb: the package puts no program in /usr/lib/larkscrib:"; in_root dpkg -L larkscrib
  exit 1
fi
entry=$root/usr/share/applications/app.larkscrib.LarkScrib.desktop
grep -qx 'Exec=/usr/bin/larkscrib' "$entry" ||
  { echo "test-deb: the menu entry does not start /usr/bin/larkscrib:"; cat "$entry"; exit 1; }

SNIWATCHER=$work/sniwatcher bash "$root_dir/tests/headless/run.sh" \
  bash "$here/test-deb.sh" --start "$root" "$case_dir"

in_root apt-get purge -y -q larkscrib >"$work/apt-purge.log" 2>&1 || { cat "$work/apt-purge.log"; exit 1; }
left=$(cd "$root" && find usr etc var/lib/dpkg/info -name '*larkscrib*' 2>/dev/null || true)
if [ -n "$left" ]; then echo "test-deb: apt-get purge left: $left"; exit 1; fi
echo "test-deb: removed cleanly"
INSIDE
echo "test-deb: passed in $((SECONDS - started)) s"
