#!/usr/bin/env bash
# Idle wake-ups of the web process per page and the memory of the settings window after 1,000
# page calls, each set against a bare web view measured in the same run (five runs each,
# interleaved), inside the headless desktop.
#   RUNS=N to change the count of runs.
#   bash bench/shell/pages.sh BUILD_DIR
set -eu
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
exec bash "$here/../../tests/headless/run.sh" bash -c "
  set -e
  for i in $(seq -s ' ' ${RUNS:-5}); do
    '$build/bench/shell/bare_webview' >> \$HL_RUN/bare.jsonl
    for page in default settings onboarding indicator; do
      '$build/bench/shell/shell_bench' idle \$page >> \$HL_RUN/idle-\$page.jsonl
    done
    '$build/bench/shell/shell_bench' calls 1000 >> \$HL_RUN/calls.jsonl
  done
  python3 - \$HL_RUN <<'PY'
import json, statistics, sys
d = sys.argv[1]
def col(name, key):
    return [json.loads(l)[key] for l in open(f'{d}/{name}.jsonl')]
def show(label, values, unit):
    print(f'{label}: median {statistics.median(values):.3g} {unit}  (runs: {\", \".join(f\"{v:.3g}\" for v in values)})')
show('bare web view, web process wake-ups', col('bare', 'web_wakeups_per_s'), '/s')
for page in ['default', 'settings', 'onboarding', 'indicator']:
    show(f'#{page} idle, web process wake-ups', col(f'idle-{page}', 'web_wakeups_per_s'), '/s')
show('settings after 1,000 calls, web process wake-ups', col('calls', 'web_wakeups_per_s'), '/s')
show('bare web view, PSS', col('bare', 'pss_mib'), 'MiB')
show('#settings idle, PSS', col('idle-settings', 'pss_mib'), 'MiB')
show('settings after 1,000 calls, PSS', col('calls', 'pss_mib'), 'MiB')
bare = col('bare', 'pss_mib'); calls = col('calls', 'pss_mib')
show('settings after 1,000 calls minus bare web view, per run', [c - b for c, b in zip(calls, bare)], 'MiB')
PY
"
