#!/usr/bin/env bash
# Cross-builds the Windows x86-64 programs and their unit tests into BUILD (default
# build-windows): the libraries first (deps/windows/build-deps.sh), then the project with the
# mingw-w64 toolchain. Extra arguments go to `cmake --build` (e.g. --target unit_store).
# The libraries go to WINDOWS_DEPS, by default a folder of the user's cache that every clone
# shares, so a fresh clone does not build them again; a build folder keeps the one it began with.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-windows}
jobs=${JOBS:-3}

if [ -f "$build/CMakeCache.txt" ]; then
  deps=$(sed -n 's/^LARKSCRIB_WINDOWS_DEPS:PATH=//p' "$build/CMakeCache.txt")
else
  deps=${WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/larkscrib/windows-deps}
fi
bash "$root/deps/windows/build-deps.sh" "$deps"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSCRIB_WINDOWS_DEPS="$deps" \
    -DLARKSCRIB_BUILD_UI=OFF -DLARKSCRIB_BUILD_BENCH=OFF
fi
cmake --build "$build" -j"$jobs" "$@"
