#!/usr/bin/env bash
# The whole test suite from a fresh Debian 12 machine: installs the dependencies, builds, runs
# the unit suite under AddressSanitizer and ThreadSanitizer, then every test (unit, integration,
# e2e) of the regular build inside a headless desktop, then fuzzes each outside input for
# FUZZ_SECONDS (default 30; scripts/fuzz.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

# The updater of every test build trusts a local authority and signing key made in its folder;
# the tests make their own as well.
update_settings() {
  local keys=$root/$1/update-keys
  bash scripts/make-update-keys.sh "$keys"
  echo "-DLARKSCRIB_UPDATER_PUBKEY=$(base64 -w0 "$keys/minisign.pub")" \
    "-DLARKSCRIB_UPDATER_CA_FILE=$keys/ca.pem"
}

for sanitizer in address thread; do
  dir=build-$sanitizer
  echo "== unit tests under $sanitizer sanitizer"
  bash scripts/build.sh "$dir" -DLARKSCRIB_SANITIZE=$sanitizer -DLARKSCRIB_BUILD_BENCH=OFF \
    -DLARKSCRIB_BUILD_UI=OFF -DCMAKE_BUILD_TYPE=Debug $(update_settings "$dir")
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ASAN_OPTIONS="detect_leaks=1" \
    ctest --test-dir "$dir" -L unit --output-on-failure -j "$(nproc)"
done

echo "== all tests"
bash scripts/build.sh build $(update_settings build)
SNIWATCHER=$root/build/tests/sniwatcher \
  bash tests/headless/run.sh ctest --test-dir build --output-on-failure -j "$(nproc)"

echo "== fuzz targets"
bash scripts/fuzz.sh
