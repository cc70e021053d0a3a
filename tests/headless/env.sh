# Headless desktop for integration and e2e tests. Source it, then call headless_up and, always,
# headless_down (tests/headless/run.sh does both around a command).
#
# Starts: Xvfb, a private D-Bus session bus, an unlocked gnome-keyring (Secret Service),
# PulseAudio with a null sink as the default sink (fake_spk) and a fake microphone as the
# default source (fake_mic), dunst with a log of every Notify call, and the project's fake
# StatusNotifierWatcher when $SNIWATCHER names its binary. $HL_X11_UNIX holds a link to the X
# server's socket, for clients in a network namespace of their own.
#
# The fake microphone is a pipe source (signed 16-bit, $HL_MIC_RATE Hz, mono) that fake_mic.c
# feeds at the real-time rate: silence, or speech that a test hands it. It loses nothing, also
# on a loaded machine: a capture gets every sample of the speech.
#   speak TEXT...        (shell function, after sourcing this file)
#   "$HL_SPEAK" TEXT...  (from any program run inside run.sh)
#   "$HL_SPEAK" -f FILE  (any audio file that sox reads)
# synthesise TEXT with espeak-ng (or take FILE) and play it into the microphone; they return once
# the microphone has delivered all of it. Concurrent calls play one after the other.
#
# Every process started here carries HL_RUN in its environment; headless_down kills the recorded
# pids and then sweeps /proc for anything else that carries it, so nothing outlives the run.

HL_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

hl_wait() {
  local i
  for i in $(seq 150); do
    eval "$1" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "headless: timed out waiting for: $1" >&2
  return 1
}

hl_record() { echo "$1" >>"$HL_RUN/pids"; }

# Lists the pids of live processes whose environment names this run.
hl_members() {
  # grep must not carry HL_RUN itself, or it would list itself.
  local files f
  files=$(env -u HL_RUN grep -lzxF "HL_RUN=$1" /proc/[0-9]*/environ 2>/dev/null)
  for f in $files; do
    f=${f#/proc/}
    f=${f%/environ}
    [ "$f" != "$$" ] && echo "$f"
  done
  true
}

headless_up() {
  export HL_RUN=${HL_RUN:-$(mktemp -d /tmp/larkscrib-hl.XXXXXX)}
  export XDG_RUNTIME_DIR=$HL_RUN/xdg XDG_DATA_HOME=$HL_RUN/data XDG_CONFIG_HOME=$HL_RUN/config
  export XDG_CACHE_HOME=$HL_RUN/cache XDG_STATE_HOME=$HL_RUN/state HOME=$HL_RUN/home
  # Temporary files of everything run inside go with the run, also those of a test that died
  # before it could remove its own.
  export TMPDIR=$HL_RUN/tmp
  mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" \
    "$XDG_STATE_HOME" "$HOME"
  # Shared like /tmp, for the tests that make a second user meet the program's files there.
  chmod 711 "$HL_RUN" && mkdir -p -m 1777 "$TMPDIR" && chmod 1777 "$TMPDIR"
  export NO_AT_BRIDGE=1 GDK_BACKEND=x11 GTK_A11Y=none
  : >"$HL_RUN/pids"

  # 1. X server; it picks a free display and writes its number when ready.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$HL_RUN/display" 2>"$HL_RUN/xvfb.log" &
  local xvfb=$!
  hl_record $xvfb
  hl_wait '[ -s "$HL_RUN/display" ]' || return 1
  export DISPLAY=:$(cat "$HL_RUN/display")
  # Xvfb holds its number through an abstract socket, which exists in its network namespace
  # only: an X server in another namespace takes the same number, unlinks the socket file in
  # /tmp/.X11-unix and puts its own there. A client in a namespace of its own (every e2e case)
  # has only that file, so the run keeps a link to the server's own; the cases mount it in place
  # (tests/e2e/harness/private_network.sh).
  # Inside run.sh's own mount namespace the socket folder is the run's alone already.
  if [ "${HL_NAMESPACED:-}" = done ]; then
    export HL_X11_UNIX=/tmp/.X11-unix
  else
    export HL_X11_UNIX=$HL_RUN/x11-unix
    mkdir -m 700 "$HL_X11_UNIX" && ln "/tmp/.X11-unix/X${DISPLAY#:}" "$HL_X11_UNIX/" || return 1
  fi
  local bound
  bound=$(ss -xlpeH src "/tmp/.X11-unix/X${DISPLAY#:}" | grep -F "pid=$xvfb," |
    grep -o 'ino:[0-9]*')
  if [ "$bound" != "ino:$(stat -c %i "$HL_X11_UNIX/X${DISPLAY#:}")" ]; then
    echo "headless: the socket file of $DISPLAY is another X server's" >&2
    return 1
  fi

  # 2. Private session bus, so GLib never autolaunches one that would outlive the run.
  dbus-daemon --session --fork --nosyslog --address="unix:path=$XDG_RUNTIME_DIR/bus" \
    --print-pid=4 4>"$HL_RUN/dbus.pid" 2>/dev/null || return 1
  hl_record "$(cat "$HL_RUN/dbus.pid")"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  dbus-update-activation-environment DISPLAY XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CONFIG_HOME \
    XDG_CACHE_HOME NO_AT_BRIDGE HL_RUN 2>/dev/null

  # 3. Secret Service: creates and unlocks a "login" keyring under $XDG_DATA_HOME/keyrings.
  printf '%s' "${HL_KEYRING_PASSWORD:-ci-password}" |
    gnome-keyring-daemon --daemonize --unlock --components=secrets >"$HL_RUN/keyring.env" || return 1
  hl_wait 'gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets | grep -q true' || return 1
  hl_record "$(hl_bus_pid org.freedesktop.secrets)"

  # 4. PulseAudio without a card: fake_spk (null sink) and fake_mic (pipe source, fed by
  #    fake_mic.c, built here: it needs only the C library).
  export HL_MIC_QUEUE=$HL_RUN/mic-queue HL_MIC_RATE=48000 HL_SPEAK=$HL_HERE/speak.sh
  mkdir -p "$HL_MIC_QUEUE"
  cc -O2 -o "$HL_RUN/fake_mic" "$HL_HERE/fake_mic.c" || return 1
  pulseaudio --daemonize=yes -n --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
    --log-target=file:"$HL_RUN/pulse.log" \
    --load="module-native-protocol-unix" \
    --load="module-null-sink sink_name=fake_spk sink_properties=device.description=FakeSpeaker" \
    --load="module-pipe-source source_name=fake_mic file=$HL_RUN/mic.fifo format=s16le rate=$HL_MIC_RATE channels=1 source_properties=device.description=FakeMic" \
    2>>"$HL_RUN/pulse.log" || return 1
  hl_wait 'pactl info' || return 1
  hl_record "$(cat "$XDG_RUNTIME_DIR/pulse/pid")"
  pactl set-default-sink fake_spk && pactl set-default-source fake_mic || return 1
  "$HL_RUN/fake_mic" "$HL_RUN/mic.fifo" "$HL_MIC_QUEUE" "$HL_MIC_RATE" >"$HL_RUN/fake_mic.log" 2>&1 &
  hl_record $!
  hl_wait 'grep -q "fake microphone ready" "$HL_RUN/fake_mic.log"' || return 1
  # The pipe source reads its FIFO only while someone records: a reader for the whole session
  # keeps it draining, so a capture starts with the present, not with a stale backlog.
  parecord -d fake_mic --raw --latency-msec=10 /dev/null 2>>"$HL_RUN/pulse.log" &
  hl_record $!

  # 5. Notifications: a real daemon, and a log of every Notify call for assertions.
  export HL_NOTIFY_LOG=$HL_RUN/notify.log
  dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
    >"$HL_NOTIFY_LOG" 2>/dev/null &
  hl_record $!
  dunst >"$HL_RUN/dunst.log" 2>&1 &
  hl_record $!
  hl_wait 'dunstctl count displayed' || return 1

  # 6. Tray: the project's fake StatusNotifierWatcher, when built.
  if [ -n "${SNIWATCHER:-}" ] && [ -x "$SNIWATCHER" ]; then
    export HL_SNI_LOG=$HL_RUN/sni.log
    "$SNIWATCHER" >"$HL_SNI_LOG" 2>&1 &
    hl_record $!
    hl_wait 'grep -q "watcher ready" "$HL_SNI_LOG"' || return 1
  fi
  echo "headless: up in $HL_RUN (DISPLAY=$DISPLAY)"
}

# The pid of the process that owns a bus name.
hl_bus_pid() {
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetConnectionUnixProcessID "$1" | sed -E 's/.*uint32 ([0-9]+).*/\1/'
}

# speak "text": plays espeak-ng speech into the fake microphone (see the header).
speak() { "$HL_SPEAK" "$@"; }

headless_down() {
  [ -n "${HL_RUN:-}" ] && [ -d "$HL_RUN" ] || return 0
  local p
  if [ -f "$HL_RUN/pids" ]; then
    while read -r p; do [ -n "$p" ] && kill "$p" 2>/dev/null; done <"$HL_RUN/pids"
  fi
  for _ in 1 2 3 4 5; do
    [ -z "$(hl_members "$HL_RUN")" ] && break
    sleep 0.2
  done
  for p in $(hl_members "$HL_RUN"); do kill -9 "$p" 2>/dev/null; done
  [ -z "${HL_KEEP:-}" ] && rm -rf "$HL_RUN"
  true
}
