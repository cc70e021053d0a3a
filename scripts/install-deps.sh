#!/usr/bin/env bash
# install-deps.sh [LIST...]: installs the Debian packages of the named lists (deps/apt/LIST.list),
# every list when none is named. Idempotent: packages already present are skipped, so a second
# run does no network work. The run command names build and desktop (building and running the
# program); the test command installs every list.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

lists=()
if [ $# -eq 0 ]; then
  lists=("$root"/deps/apt/*.list)
else
  for name in "$@"; do
    [ -f "$root/deps/apt/$name.list" ] || { echo "install-deps: no list deps/apt/$name.list" >&2; exit 2; }
    lists+=("$root/deps/apt/$name.list")
  done
fi
packages=$(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Node.js and npm build the front end: Debian's nodejs/npm on a fresh machine; an
# already-installed Node (with its own npm) is kept.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
