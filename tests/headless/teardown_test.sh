#!/usr/bin/env bash
# Starts the whole headless desktop (watcher included) around a command that fails, and checks
# that every process it started is gone afterwards and the failure came through.
set -u
here=$(cd "$(dirname "$0")" && pwd)
run=$(mktemp -d /tmp/larkscrib-hl-teardown.XXXXXX)

HL_RUN=$run HL_KEEP=1 SNIWATCHER=$1 bash "$here/run.sh" bash -c 'sleep 300 & exit 7'
status=$?
. "$here/env.sh"
left=$(hl_members "$run")
started=$(wc -l <"$run/pids")
rm -rf "$run"

fail=0
if [ "$status" -ne 7 ]; then echo "FAIL: command status $status, expected 7"; fail=1; fi
if [ "$started" -lt 6 ]; then echo "FAIL: only $started processes were recorded"; fail=1; fi
if [ -n "$left" ]; then
  echo "FAIL: processes outlived the run:"; ps -o pid,args -p $(echo $left | tr ' ' ,); fail=1
fi
[ $fail -eq 0 ] && echo "ok: $started processes started, none left"
exit $fail
