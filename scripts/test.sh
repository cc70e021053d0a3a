#!/usr/bin/env bash
# The whole test suite from a fresh Debian 12 machine. Installs the dependencies, then:
#   address  every test (unit, integration, e2e) built with AddressSanitizer and
#            UndefinedBehaviorSanitizer, inside a headless desktop;
#   thread   the unit and integration suites built with ThreadSanitizer, inside a desktop of
#            its own;
#   release  the regular build of the program and the benchmarks, built only: every test has
#            run under the sanitizers already;
#   fuzz     each libFuzzer target (clang) for FUZZ_SECONDS, default 30 (scripts/fuzz.sh);
#   windows  the Windows cross build with its unit and desktop tests under Wine
#            (scripts/test-windows.sh); it needs nothing of the others, so it starts first;
#   deb      the Debian package of the regular build, installed into a throwaway Debian 12 root,
#            started there and removed (scripts/test-deb.sh).
# The address build comes first, since it builds the front end that the others embed. Its tests
# then run while the other builds compile; the thread tests and the fuzzing run side by side.
# Each stage logs to build-logs/<stage>.log; the times of the stages are printed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$root
fi
logs=$root/build-logs
rm -rf "$logs"
mkdir -p "$logs"
started=$(date +%s)

# Runs a stage with its output in its log; records its time and, on failure, shows the log's end.
stage() {
  local name=$1
  shift
  local begin=$SECONDS status=0
  echo "== $name: started at +$((SECONDS))s"
  "$@" >"$logs/$name.log" 2>&1 || status=$?
  echo "$name $((SECONDS - begin)) $status" >>"$logs/times"
  if [ $status -ne 0 ]; then
    echo "== $name: FAILED (exit $status) after $((SECONDS - begin))s; end of $logs/$name.log:"
    tail -n 80 "$logs/$name.log"
  else
    echo "== $name: passed in $((SECONDS - begin))s"
  fi
  return $status
}

# The updater of every test build trusts a local authority and signing key made in its folder;
# the tests make their own as well.
update_settings() {
  local keys=$root/$1/update-keys
  bash scripts/make-update-keys.sh "$keys" >/dev/null
  echo "-DLARKSCRIB_UPDATER_PUBKEY=$(base64 -w0 "$keys/minisign.pub")" \
    "-DLARKSCRIB_UPDATER_CA_FILE=$keys/ca.pem"
}

build() {
  local dir=$1
  shift
  bash scripts/build.sh "$dir" "$@" $(update_settings "$dir")
}

in_desktop() {
  local dir=$1
  shift
  SNIWATCHER=$root/$dir/tests/sniwatcher bash tests/headless/run.sh "$@"
}

# Sanitizer reports end the test that caused them. Reports from inside the uninstrumented
# desktop libraries are suppressed by where they happen (tests/headless/*.supp), never in our code.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/headless/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/headless/tsan.supp"
export LSAN_OPTIONS="suppressions=$root/tests/headless/lsan.supp"

address_tests() {
  in_desktop build-address ctest --test-dir build-address --output-on-failure -j "$(nproc)"
}
thread_tests() {
  in_desktop build-thread ctest --test-dir build-thread -L 'unit|integration' \
    --output-on-failure -j "$(nproc)"
}
# The later builds embed the front end that the address build made.
dist=$root/build-address/ui/dist

status=0
stage windows env JOBS=3 bash scripts/test-windows.sh &
windows=$!
# Every later stage embeds what this build makes: without it, only the windows stage goes on.
if ! stage address-build build build-address -DLARKSCRIB_SANITIZE=address \
  -DCMAKE_BUILD_TYPE=Debug -DLARKSCRIB_BUILD_BENCH=OFF; then
  wait $windows || true
  exit 1
fi

stage address-tests address_tests &
address=$!
if stage thread-build build build-thread -DLARKSCRIB_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug \
  -DLARKSCRIB_BUILD_BENCH=OFF -DLARKSCRIB_BUILD_UI=OFF -DLARKSCRIB_UI_DIST="$dist"; then
  thread_built=true
else
  thread_built=false
  status=1
fi
if stage release-build build build -DLARKSCRIB_BUILD_TESTS=OFF -DLARKSCRIB_BUILD_UI=OFF \
  -DLARKSCRIB_UI_DIST="$dist"; then
  # The regular build has no test programs: the desktop's tray watcher is the address build's.
  stage deb-package in_desktop build-address bash scripts/test-deb.sh build &
  deb=$!
else
  status=1
  deb=""
fi
stage fuzz-build bash scripts/fuzz.sh --build-only || status=1
stage fuzz bash scripts/fuzz.sh &
fuzz=$!
if $thread_built; then stage thread-tests thread_tests || status=1; fi
wait $fuzz || status=1
if [ -n "$deb" ]; then wait $deb || status=1; fi
wait $address || status=1
wait $windows || status=1

echo "== stage times (seconds; stages overlap):"
while read -r name seconds code; do
  printf '   %-15s %6ss  %s\n' "$name" "$seconds" "$([ "$code" -eq 0 ] && echo passed || echo FAILED)"
done <"$logs/times"
echo "== total: $(($(date +%s) - started))s after installing dependencies"
# Last, so that the end of the output says why: the first lines of each failed stage's log that
# name a failure (a failed expectation, a sanitizer report, a crash or a time-out).
while read -r name seconds code; do
  [ "$code" -eq 0 ] && continue
  echo "== why $name failed (from $logs/$name.log):"
  grep -E -m 10 -B 2 -A 6 ': Failure$|runtime error|ERROR: [A-Za-z]+Sanitizer|SEGFAULT|Timeout|\*\*\*Exception|error:' \
    "$logs/$name.log" | cut -c 1-300 || true
done <"$logs/times"
exit $status
