#!/usr/bin/env bash
# Shell figures inside the headless desktop; prints the median of five runs of each.
#   bash bench/shell/run.sh BUILD_DIR          round trip, start-up and memory by window count
#   bash bench/shell/run.sh BUILD_DIR pages    idle wake-ups of the web process per page, and the
#                                              settings window's memory after 1,000 page calls,
#                                              each set against a bare web view in the same run
# RUNS=N changes the count of runs; BENCH_SETTLE=S how long a page is left alone before its
# wake-ups are counted (default 25 s: the engine collects garbage for a while after a page ran);
# BENCH_LATE_SETTLE=S the same for a second count of the settings page (default 60 s: after the
# engine's full collection, which comes later the less a page keeps);
# BENCH_KEEP=DIR keeps the figures of every run there as JSON lines.
set -eu
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
export RUNS=${RUNS:-5} BENCH_SETTLE=${BENCH_SETTLE:-25} BENCH_LATE_SETTLE=${BENCH_LATE_SETTLE:-60}

shell_figures() {
  for i in $(seq "$RUNS"); do "$build/bench/shell/shell_bench" roundtrip; done >"$HL_RUN/roundtrip.jsonl"
  for n in 1 3; do
    for i in $(seq "$RUNS"); do "$build/bench/shell/shell_bench" memory "$n"; done >"$HL_RUN/memory$n.jsonl"
  done
  python3 "$here/startup.py" "$build/larkscrib" "$RUNS" >"$HL_RUN/startup.jsonl"
  python3 "$here/summarise.py" "$HL_RUN" \
    'round trip median|roundtrip|median_ms|ms' 'round trip p99|roundtrip|p99_ms|ms' \
    'start to event loop, no window|startup|loop_running_ms|ms' \
    'PSS, no window (program)|startup|pss_mib|MiB' \
    'PSS, one window|memory1|pss_mib|MiB' 'PSS, three windows|memory3|pss_mib|MiB'
}

# Runs are interleaved, so the bare view and the pages meet the same load.
page_figures() {
  local pages="default settings onboarding indicator" rows=() page
  for i in $(seq "$RUNS"); do
    "$build/bench/shell/bare_webview" >>"$HL_RUN/bare.jsonl"
    for page in $pages; do
      "$build/bench/shell/shell_bench" idle "$page" >>"$HL_RUN/idle-$page.jsonl"
    done
    BENCH_SETTLE=$BENCH_LATE_SETTLE "$build/bench/shell/shell_bench" idle settings \
      >>"$HL_RUN/idle-settings-late.jsonl"
    BENCH_SETTLE=$BENCH_LATE_SETTLE "$build/bench/shell/shell_bench" calls 1000 \
      >>"$HL_RUN/calls.jsonl"
  done
  rows+=('bare web view, web process wake-ups|bare|web_wakeups_per_s|/s')
  for page in $pages; do rows+=("#$page idle, web process wake-ups|idle-$page|web_wakeups_per_s|/s"); done
  rows+=("#settings idle, of them on the collector's HeapHelper threads|idle-settings|web_wakeups_by_thread.HeapHelper|/s"
    "#settings idle ${BENCH_LATE_SETTLE} s, web process wake-ups|idle-settings-late|web_wakeups_per_s|/s"
    "#settings idle ${BENCH_LATE_SETTLE} s, of them on HeapHelper threads|idle-settings-late|web_wakeups_by_thread.HeapHelper|/s")
  rows+=('settings after 1,000 calls, web process wake-ups|calls|web_wakeups_per_s|/s'
    'bare web view, PSS|bare|pss_mib|MiB' '#settings idle, PSS|idle-settings|pss_mib|MiB'
    'settings after 1,000 calls, PSS|calls|pss_mib|MiB'
    'settings after 1,000 calls minus bare web view, per run|calls minus bare|pss_mib|MiB'
    'bare web view, anonymous PSS|bare|anon_mib|MiB'
    '#settings idle, anonymous PSS|idle-settings|anon_mib|MiB'
    'settings after 1,000 calls, anonymous PSS|calls|anon_mib|MiB'
    'same minus bare web view, per run|calls minus bare|anon_mib|MiB'
    "settings after 1,000 calls and ${BENCH_LATE_SETTLE} s more, anonymous PSS|calls|late_anon_mib|MiB"
    'same minus bare web view, per run|calls minus bare|late_anon_mib minus anon_mib|MiB')
  python3 "$here/summarise.py" "$HL_RUN" "${rows[@]}"
}

if [ -z "${HL_RUN:-}" ]; then
  exec bash "$here/../../tests/headless/run.sh" bash "$0" "$@"
fi
keep() { if [ -n "${BENCH_KEEP:-}" ]; then mkdir -p "$BENCH_KEEP" && cp "$HL_RUN"/*.jsonl "$BENCH_KEEP"/; fi; }
trap keep EXIT
if [ "${2:-}" = pages ]; then page_figures; else shell_figures; fi
