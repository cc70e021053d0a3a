#!/usr/bin/env bash
# Installs every Debian package the project needs (deps/apt/*.list). Idempotent: packages
# already present are skipped, so a second run does no network work.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=$(cat "$root"/deps/apt/*.list | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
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
