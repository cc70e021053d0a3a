#!/usr/bin/env bash
# Runs one GoogleTest executable of the Windows build under Wine (scripts/wine-run.sh), as the
# one ctest test of that executable, and when it fails names what failed last: each test that
# failed, the test that was running when the program crashed or hung, or a crash after every
# test had passed. Usage: wine-gtest.sh SECONDS PROGRAM [ARGUMENTS...]; after SECONDS the
# program counts as hung and is stopped.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
limit=$1
program=$2
shift 2
name=$(basename "$program" .exe)
output=$(mktemp)
trap 'rm -f "$output"' EXIT

timeout --kill-after=10 "$limit" "$root/scripts/wine-run.sh" "$program" --gtest_color=no "$@" \
  2>&1 | tee "$output"
status=${PIPESTATUS[0]}
sed -i 's/\r$//' "$output"  # the program's lines end in CR LF
# A run counts only with GoogleTest's closing line: a program that lost its standard output or
# ended early may still exit with 0.
finished=$(grep -c '^\[==========\] .* ran\.' "$output")
[ "$status" -eq 0 ] && [ "$finished" -gt 0 ] && exit 0

# The test that began and never ended, if any: GoogleTest flushes each of these lines.
# A parameterised test's end carries ", where GetParam() = ..." after its name.
running=$(awk '
  /^\[ RUN      \] / { running = $4 }
  /^\[       OK \] |^\[  FAILED  \] |^\[  SKIPPED \] / {
    name = $4; sub(/,$/, "", name); if (name == running) running = "" }
  END { print running }' "$output")
failed=$(sed -n 's/^\[  FAILED  \] \([^ ,]*\)\(, where.*\)\{0,1\}$/\1/p' "$output" | sort -u)

echo "----"
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "$name: hung: stopped after ${limit} s${running:+ in $running}"
elif [ -n "$running" ]; then
  echo "$name: ended during $running (exit status $status): a crash, or its end cut short"
elif [ -n "$failed" ]; then
  echo "$name: failed:"
  echo "$failed" | sed 's/^/  /'
elif grep -q '^\[  PASSED  \]' "$output"; then
  echo "$name: every test passed, then the program crashed at its exit (exit status $status)"
elif [ "$finished" -eq 0 ]; then
  echo "$name: ended with exit status $status before its tests had all run"
else
  echo "$name: ended with exit status $status"
fi
if [ -n "$failed" ] && { [ -n "$running" ] || [ "$status" -eq 124 ]; }; then
  echo "$name: failed before that:"
  echo "$failed" | sed 's/^/  /'
fi
exit 1
