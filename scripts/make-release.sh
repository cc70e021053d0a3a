#!/usr/bin/env bash
# make-release.sh [--key FILE] [--url BASE] [--notes TEXT] BUILD RELEASES [VERSION]
# Makes a Linux update package of the program that the build folder BUILD built, from the same
# install tree that `cmake --install` lays out, and publishes it in the releases folder RELEASES
# that the stand-in backend serves (backend/README.md; the run command's is build-app/releases):
#   larkscrib-VERSION.tar.gz         the installation folder's contents (lib/larkscrib)
#   larkscrib-VERSION.tar.gz.minisig its minisign signature, whose trusted comment names the
#                                    file, and so the version: the updater refuses a package
#                                    offered as any other version
#   releases.json                    the release's entry, replacing one of the same version
# VERSION defaults to the build's own; --key to BUILD/update-keys/minisign.key (the key that
# scripts/make-update-keys.sh made for the build); --url to the run command's https backend.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() {
  echo "usage: make-release.sh [--key FILE] [--url BASE] [--notes TEXT] BUILD RELEASES [VERSION]" >&2
  exit 2
}
key="" url=https://127.0.0.1:8788 notes=""
while [ $# -gt 0 ]; do
  case $1 in
    --key) key=$2; shift 2 ;;
    --url) url=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] && [ $# -le 3 ] || usage
build=$(cd "$1" && pwd)
mkdir -p "$2"
releases=$(cd "$2" && pwd)
key=${key:-$build/update-keys/minisign.key}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/prefix" >/dev/null
version=${3:-$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' \
  "$stage/prefix/share/metainfo/app.larkscrib.LarkScrib.metainfo.xml")}
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.+-]+)?$ ]]; then
  echo "make-release.sh: \"$version\" is not a semantic version" >&2
  exit 2
fi
name=larkscrib-$version.tar.gz
package=$releases/$name
tar -C "$stage/prefix/lib/larkscrib" --owner=0 --group=0 --numeric-owner -czf "$package.new" .
mv "$package.new" "$package"
minisign -S -s "$key" -m "$package" -x "$package.minisig" \
  -t "$(printf 'timestamp:%s\tfile:%s' "$(date +%s)" "$name")" >/dev/null
cmake -DRELEASES="$releases/releases.json" -DVERSION="$version" \
  -DURL="$url/api/v1/update/download/$name" -DSIGNATURE_FILE="$package.minisig" \
  -DNOTES="${notes:-- LarkScrib $version}" -DDATE="$(date -u +%Y-%m-%dT%H:%M:%SZ)" \
  -P "$root/cmake/release_entry.cmake"
echo "make-release.sh: $package ($version) published in $releases/releases.json"
