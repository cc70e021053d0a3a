#!/usr/bin/env bash
# Cross-builds the program's libraries for Windows x86-64 from Debian's source packages into
# PREFIX (default: build-windows/deps). Each library is built once: a stamp holding its source
# version and its recipe skips it until either changes. Header-only libraries are taken from the
# host's Debian packages; GoogleTest is built by CMake from /usr/src/googletest.
#
# apt-get source needs deb-src lines for Debian's archive; when none is configured this adds
# larkscrib-windows-src.sources to apt's source parts, copied from the machine's own deb entries
# of its release (sources.list lines or deb822 .sources stanzas): the same mirror, suites,
# components and signing key.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
prefix=$(realpath -m "${1:-$root/build-windows/deps}")
jobs=${JOBS:-3}
host=x86_64-w64-mingw32
export CC=$host-gcc-posix CXX=$host-g++-posix
src=$prefix/src
mkdir -p "$prefix/include" "$prefix/lib" "$src"
toolchain=$root/cmake/toolchains/mingw-w64-x86_64.cmake

log() { echo "build-deps: $*"; }

# deb-src stanzas for the machine's deb entries of Debian's archive for its release (main, in
# the release's own suite, -updates and -security; not backports, whose newer versions apt-get
# source would pick), keeping their URIs, suites, components and Signed-By, inline keys included.
debian_source_stanzas() {
  local codename list parts file
  local files=()
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
  [ -f "$list" ] && files+=("$list")
  for file in "$parts"*.list "$parts"*.sources; do
    [ -f "$file" ] && files+=("$file")
  done
  [ -n "$codename" ] && [ ${#files[@]} -gt 0 ] || return 0
  awk -v codename="$codename" '
    function trim(text) { sub(/^[ \t]+/, "", text); sub(/[ \t]+$/, "", text); return text }
    function wanted(suite) {
      return suite == codename || suite == codename "-updates" || suite == codename "-security"
    }
    function emit(uris, suites, components, signed,    n, i, list, kept, stanza) {
      if ((" " components " ") !~ /[ \t]main[ \t]/) return
      n = split(suites, list, /[ \t]+/)
      kept = ""
      for (i = 1; i <= n; i++) if (wanted(list[i])) kept = kept (kept == "" ? "" : " ") list[i]
      if (kept == "" || uris == "" || uris ~ /^cdrom:/) return
      stanza = "Types: deb-src\nURIs: " uris "\nSuites: " kept "\nComponents: " components
      if (signed != "") stanza = stanza "\nSigned-By:" signed
      if (stanza in seen) return
      seen[stanza] = 1
      printf "%s%s\n", (emitted++ ? "\n" : ""), stanza
    }
    # A deb822 stanza, gathered field by field; continuation lines belong to the last field.
    function flush() {
      if (in_stanza && (" " types " ") ~ /[ \t]deb[ \t]/ && tolower(enabled) != "no") {
        emit(uris, suites, components, signed)
      }
      in_stanza = 0; types = uris = suites = components = signed = enabled = field = ""
    }
    FNR == 1 { flush(); deb822 = FILENAME ~ /\.sources$/ }
    deb822 && /^#/ { next }
    deb822 && /^[ \t]*$/ { flush(); next }
    deb822 && /^[ \t]/ {
      if (field == "signed-by") signed = signed "\n" $0
      else if (field == "uris") uris = uris " " trim($0)
      else if (field == "suites") suites = suites " " trim($0)
      else if (field == "components") components = components " " trim($0)
      next
    }
    deb822 {
      in_stanza = 1
      field = tolower(trim(substr($0, 1, index($0, ":") - 1)))
      value = substr($0, index($0, ":") + 1)
      if (field == "types") types = trim(value)
      else if (field == "uris") uris = trim(value)
      else if (field == "suites") suites = trim(value)
      else if (field == "components") components = trim(value)
      else if (field == "enabled") enabled = trim(value)
      else if (field == "signed-by") signed = (trim(value) == "" ? "" : " " trim(value))
      next
    }
    # One-line format: deb [option=value ...] URI SUITE COMPONENT...
    {
      sub(/(^|[ \t])#.*/, "")
      if ($1 != "deb") next
      i = 2
      signed = ""
      if ($2 ~ /^\[/) {
        line = $0
        options = substr(line, index(line, "[") + 1)
        options = substr(options, 1, index(options, "]") - 1)
        n = split(options, option, /[ \t]+/)
        for (k = 1; k <= n; k++) {
          if (tolower(option[k]) ~ /^signed-by=/) signed = " " substr(option[k], 11)
        }
        rest = substr(line, index(line, "]") + 1)
        n = split(trim(rest), word, /[ \t]+/)
      } else {
        n = split(trim(substr($0, index($0, "deb") + 3)), word, /[ \t]+/)
      }
      components = ""
      for (k = 3; k <= n; k++) components = components (components == "" ? "" : " ") word[k]
      emit(word[1], word[2], components, signed)
    }
    END { flush() }
  ' "${files[@]}"
}

ensure_deb_src() {
  if apt-get source --print-uris -q sqlite3 >/dev/null 2>&1; then return; fi
  local sudo="" stanzas parts
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  stanzas=$(debian_source_stanzas)
  if [ -z "$stanzas" ]; then
    echo "build-deps: apt has no deb entry of Debian's archive for this release to take" \
      "deb-src lines from; add deb-src lines for it" >&2
    exit 1
  fi
  eval "$(apt-config shell parts Dir::Etc::sourceparts/d)"
  log "enabling deb-src from the machine's Debian mirror"
  printf '%s\n' "$stanzas" | $sudo tee "${parts}larkscrib-windows-src.sources" >/dev/null
  $sudo apt-get update -q
}

# The upstream version of a source package as apt would fetch it.
source_version() {
  apt-get source --print-uris -q "$1" 2>/dev/null | awk '/\.dsc/ {print $2}' | head -1
}

# The upstream tarball of the package's source as apt would fetch it.
orig_name() {
  apt-get source --print-uris -q "$1" 2>/dev/null |
    awk '$2 ~ /\.orig\.tar\./ && $2 !~ /\.asc$/ && $2 !~ /orig-/ {print $2}' | head -1
}

# Unpacks the package's source (without Debian's patches: upstream builds cleanly for Windows)
# into $src/<package> and prints that folder. Some mirrors carry the -security suite's indexes
# but not its source files; the same upstream tarball (apt checks its hash) then comes from the
# release's own suite.
fetch() {
  local package=$1 orig source codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  orig=$(orig_name "$package")
  if [ -z "$orig" ]; then
    echo "build-deps: apt names no upstream tarball for the source of $package" >&2
    exit 1
  fi
  rm -rf "${src:?}/$package" "$src/$package.dl"
  mkdir -p "$src/$package.dl"
  for source in "$package" ${codename:+"$package/$codename"}; do
    (cd "$src/$package.dl" && apt-get source -q --download-only "$source" >/dev/null 2>&1) || true
    [ -f "$src/$package.dl/$orig" ] && break
  done
  if [ ! -f "$src/$package.dl/$orig" ]; then
    echo "build-deps: the machine's Debian mirror gave no $orig, the source of $package" >&2
    exit 1
  fi
  mkdir -p "$src/$package"
  tar -xf "$src/$package.dl/$orig" -C "$src/$package" --strip-components=1
  rm -rf "$src/$package.dl"
  echo "$src/$package"
}

# Runs `build_<name>` unless its stamp names the current version and recipe. Only what the
# build installs is kept: the unpacked source goes once it is built.
build_once() {
  local package=$1 name=$2
  local version stamp=$prefix/stamps/$name
  version="$(source_version "$package") $recipe"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then return; fi
  log "building $name ($version)"
  local dir
  dir=$(fetch "$package")
  (cd "$dir" && "build_$name")
  rm -rf "$dir"
  mkdir -p "$prefix/stamps"
  echo "$version" >"$stamp"
}

build_sqlite() {
  # The amalgamation is generated by the host's tclsh and compiled by the project's CMake.
  mkdir -p host && cd host
  CC=gcc ../configure --disable-tcl >/dev/null
  make -s CC=gcc sqlite3.c >/dev/null
  mkdir -p "$prefix/sqlite"
  cp sqlite3.c sqlite3.h "$prefix/sqlite/"
}

build_sodium() {
  [ -x configure ] || autoreconf -fi >/dev/null 2>&1
  ./configure -q --host=$host --prefix="$prefix" --disable-shared --enable-static \
    --disable-pie --enable-minimal=no >/dev/null
  make -s -j"$jobs" >/dev/null
  make -s install >/dev/null
}

build_cmake_project() {
  cmake -S . -B _build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_CROSSCOMPILING_EMULATOR= "$@" >/dev/null
  cmake --build _build -j"$jobs" >/dev/null
  cmake --install _build >/dev/null
}

build_brotli() { build_cmake_project -DBUILD_SHARED_LIBS=OFF -DBROTLI_DISABLE_TESTS=ON; }

build_png() {
  build_cmake_project -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DSKIP_INSTALL_EXECUTABLES=ON -DSKIP_INSTALL_PROGRAMS=ON
}

build_curl() {
  # HTTPS through the system's Schannel: no TLS library to ship.
  ./configure -q --host=$host --prefix="$prefix" --disable-shared --enable-static \
    --with-schannel --without-zlib --without-brotli --without-zstd \
    --without-libidn2 --without-libpsl --without-nghttp2 --without-libssh2 --disable-ldap \
    --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp --disable-pop3 \
    --disable-imap --disable-smb --disable-smtp --disable-gopher --disable-mqtt \
    --disable-manual --disable-docs >/dev/null
  make -s -j"$jobs" -C lib >/dev/null
  make -s -C lib install >/dev/null
  make -s -C include install >/dev/null
}

headers() {
  # Debian's header-only packages, linked rather than copied so they follow the host's version.
  local name
  for name in nlohmann asio asio.hpp fmt spdlog; do
    ln -sfn "/usr/include/$name" "$prefix/include/$name"
  done
}

# What a library's build depends on besides its source: the compilers, the functions that fetch
# and build it, and the toolchain. Not the rest of this script: a change to how apt is set up
# builds nothing again.
recipe=$({
  echo "$host $CC $CXX"
  declare -f fetch build_sqlite build_sodium build_cmake_project build_brotli build_png build_curl
  cat "$toolchain"
} | sha256sum | cut -c1-16)

# One build at a time per folder: clones and worktrees may share it.
exec 9>"$prefix/.lock"
flock 9
ensure_deb_src
headers
build_once sqlite3 sqlite
build_once libsodium sodium
build_once brotli brotli
build_once libpng1.6 png
build_once curl curl
log "libraries ready in $prefix"
