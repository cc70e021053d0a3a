#!/usr/bin/env bash
# run.sh COMMAND [ARGS...]: runs COMMAND inside a fresh headless desktop (env.sh) and tears the
# desktop down afterwards, whatever COMMAND's outcome. Exits with COMMAND's status.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh"
trap 'headless_down' EXIT
trap 'exit 130' INT TERM
headless_up || { echo "headless: environment failed to start" >&2; exit 1; }
"$@"
