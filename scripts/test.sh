#!/usr/bin/env bash
# test.sh [STAGE...]: the whole test suite from a fresh Debian 12 machine, or the stages named.
# Installs the dependencies, then runs, side by side:
#   address  every test (unit, integration, e2e) built with AddressSanitizer and
#            UndefinedBehaviorSanitizer, inside a headless desktop;
#   thread   the unit and integration suites built with ThreadSanitizer, inside a desktop of
#            its own;
#   release  the regular build of the program and the benchmarks: every test has run under the
#            sanitizers already; then its Debian package, installed into a throwaway Debian 12
#            root, started there and removed (scripts/test-deb.sh);
#   fuzz     each libFuzzer target (clang) for FUZZ_SECONDS, default 30 (scripts/fuzz.sh);
#   windows  the Windows cross build with its unit and desktop tests under Wine
#            (scripts/test-windows.sh); it needs nothing of the others, so it starts first.
# The address build comes first, since it builds the front end that the others embed (a stage
# run without it builds its own); each build's tests start as soon as it is built, beside the
# builds still to come. No test runs twice: a failure fails its stage.
# Each stage logs to build-logs/<stage>.log; the times of the stages are printed at the end,
# and, for each failed stage, its failed tests with the first lines of each failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

all_stages="address thread release fuzz windows"
chosen=" ${*:-$all_stages} "
for name in $chosen; do
  case " $all_stages " in
    *" $name "*) ;;
    *) echo "test.sh: no stage \"$name\"; the stages are: $all_stages" >&2; exit 2 ;;
  esac
done
wants() { [[ $chosen == *" $1 "* ]]; }

bash scripts/install-deps.sh

if command -v ccache >/dev/null; then
  # Paths relative to the clone and no working folder in the hash: another clone's builds hit.
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$root \
    CCACHE_NOHASHDIR=1
fi
logs=$root/build-logs
rm -rf "$logs"
mkdir -p "$logs"
started=$(date +%s)

# Runs a stage with its output in its log; records its time and says how it ended.
stage() {
  local name=$1
  shift
  local begin=$SECONDS status=0
  echo "== $name: started at +$((SECONDS))s"
  "$@" >"$logs/$name.log" 2>&1 || status=$?
  echo "$name $((SECONDS - begin)) $status" >>"$logs/times"
  if [ $status -ne 0 ]; then
    echo "== $name: FAILED (exit $status) after $((SECONDS - begin))s; see the end of this output"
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
# The stages' ctest runs write what the failure summary reads.
export LARKSCRIB_JUNIT_DIR=$logs

address_tests() {
  in_desktop build-address ctest --test-dir build-address --output-on-failure -j "$(nproc)" \
    --output-junit "$logs/address-tests.xml"
}
thread_tests() {
  in_desktop build-thread ctest --test-dir build-thread -L 'unit|integration' \
    --output-on-failure -j "$(nproc)" --output-junit "$logs/thread-tests.xml"
}

# The later builds embed the front end that the address build made; without one, each builds
# its own.
ui=(-DLARKSCRIB_BUILD_UI=ON)

status=0
pids=()
if wants windows; then
  stage windows env JOBS=3 bash scripts/test-windows.sh &
  pids+=($!)
fi
if wants address; then
  if stage address-build build build-address -DLARKSCRIB_SANITIZE=address \
    -DCMAKE_BUILD_TYPE=Debug -DLARKSCRIB_BUILD_BENCH=OFF; then
    ui=(-DLARKSCRIB_BUILD_UI=OFF -DLARKSCRIB_UI_DIST="$root/build-address/ui/dist")
    stage address-tests address_tests &
    pids+=($!)
  else
    status=1
  fi
fi
# Without the address build's front end only a stage that needs none goes on.
if [ $status -eq 0 ] || ! wants address; then
  if wants thread; then
    if stage thread-build build build-thread -DLARKSCRIB_SANITIZE=thread \
      -DCMAKE_BUILD_TYPE=Debug -DLARKSCRIB_BUILD_BENCH=OFF "${ui[@]}"; then
      stage thread-tests thread_tests &
      pids+=($!)
    else
      status=1
    fi
  fi
  if wants release; then
    if stage release-build build build -DLARKSCRIB_BUILD_TESTS=OFF "${ui[@]}"; then
      stage deb-package bash scripts/test-deb.sh build &
      pids+=($!)
    else
      status=1
    fi
  fi
fi
if wants fuzz; then
  if stage fuzz-build bash scripts/fuzz.sh --build-only; then
    stage fuzz bash scripts/fuzz.sh &
    pids+=($!)
  else
    status=1
  fi
fi
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

echo "== stage times (seconds; stages overlap):"
while read -r name seconds code; do
  printf '   %-15s %6ss  %s\n' "$name" "$seconds" "$([ "$code" -eq 0 ] && echo passed || echo FAILED)"
done <"$logs/times"
echo "== total: $(($(date +%s) - started))s after installing dependencies"
# Last, so that the end of the output says why.
shopt -s nullglob
while read -r name seconds code; do
  [ "$code" -eq 0 ] && continue
  echo "== why $name failed (from $logs/$name.log):"
  python3 scripts/test-failures.py "$logs/$name.log" "$logs/$name"*.xml 2>&1 || true
done <"$logs/times"
exit $status
