#!/usr/bin/env bash
# Cross-builds the Windows x86-64 programs and their unit tests into BUILD (default
# build-windows): the libraries first (deps/windows/build-deps.sh, cached in BUILD/deps), then
# the project with the mingw-w64 toolchain. Extra arguments go to `cmake --build`
# (e.g. --target unit_store).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-windows}
jobs=${JOBS:-3}

bash "$root/deps/windows/build-deps.sh" "$build/deps"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSCRIB_WINDOWS_DEPS="$build/deps" \
    -DLARKSCRIB_BUILD_UI=OFF -DLARKSCRIB_BUILD_BENCH=OFF
fi
cmake --build "$build" -j"$jobs" "$@"
