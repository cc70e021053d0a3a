#!/usr/bin/env bash
# uninstall.sh [PREFIX]: removes the per-user installation that scripts/run.sh made (PREFIX, by
# default LARKSCRIB_PREFIX or ~/.local): the program's folder, its command, menu entry, icon and
# metainfo, and the launch-at-login entry when it starts that program. The settings, the history
# and the logs stay (~/.config/app.larkscrib, ~/.local/state/LarkScrib).
set -euo pipefail
prefix=${1:-${LARKSCRIB_PREFIX:-$HOME/.local}}
if [ ! -e "$prefix/lib/larkscrib/larkscrib" ] && [ ! -L "$prefix/bin/larkscrib" ]; then
  echo "uninstall.sh: LarkScrib is not installed in $prefix" >&2
  exit 1
fi
autostart=${XDG_CONFIG_HOME:-$HOME/.config}/autostart/larkscrib.desktop
if [ -f "$autostart" ] && grep -qF "$prefix/lib/larkscrib/larkscrib" "$autostart"; then
  rm -f "$autostart"
fi
[ -L "$prefix/bin/larkscrib" ] && rm -f "$prefix/bin/larkscrib"
rm -rf "$prefix/lib/larkscrib"
rm -f "$prefix/share/applications/app.larkscrib.LarkScrib.desktop" \
  "$prefix/share/metainfo/app.larkscrib.LarkScrib.metainfo.xml" \
  "$prefix"/share/icons/hicolor/*/apps/app.larkscrib.LarkScrib.{png,svg}
if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$prefix/share/applications" 2>/dev/null || true
fi
echo "uninstall.sh: removed LarkScrib from $prefix (settings, history and logs are kept)"
