#!/usr/bin/env bash
# Runs every shell figure five times inside the headless desktop and prints the medians.
#   bash bench/shell/run.sh BUILD_DIR
set -eu
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
exec bash "$here/../../tests/headless/run.sh" bash -c "
  set -e
  for i in 1 2 3 4 5; do '$build/bench/shell/shell_bench' roundtrip; done > \$HL_RUN/roundtrip.jsonl
  for n in 1 3; do
    for i in 1 2 3 4 5; do '$build/bench/shell/shell_bench' memory \$n; done > \$HL_RUN/memory\$n.jsonl
  done
  python3 '$here/startup.py' '$build/larkscrib' 5 > \$HL_RUN/startup.jsonl
  python3 - \$HL_RUN <<'PY'
import json, statistics, sys
d = sys.argv[1]
def col(name, key):
    return [json.loads(l)[key] for l in open(f'{d}/{name}.jsonl')]
def show(label, values, unit):
    print(f'{label}: median {statistics.median(values):.3g} {unit}  (runs: {\", \".join(f\"{v:.3g}\" for v in values)})')
show('round trip median', col('roundtrip', 'median_ms'), 'ms')
show('round trip p99', col('roundtrip', 'p99_ms'), 'ms')
show('start to event loop, no window', col('startup', 'loop_running_ms'), 'ms')
show('PSS, no window (program)', col('startup', 'pss_mib'), 'MiB')
show('PSS, one window', col('memory1', 'pss_mib'), 'MiB')
show('PSS, three windows', col('memory3', 'pss_mib'), 'MiB')
PY
"
