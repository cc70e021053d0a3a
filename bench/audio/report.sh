#!/usr/bin/env bash
# report.sh BUILD_DIR [REPETITIONS]: runs the resampler benchmark (repetitions interleaved at
# random, so that a change in the machine's load touches every converter alike) and the quality
# measurement, and prints the Markdown tables of bench/REPORT.md's Audio section.
set -euo pipefail
build=${1:?build folder}
reps=${2:-7}
json=$(mktemp)
trap 'rm -f "$json"' EXIT

"$build/bench/audio/bench_resample" --benchmark_repetitions="$reps" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$json" 2>/dev/null

echo "| input | converter | median wall | median CPU | wall time / ours |"
echo "|---|---|---|---|---|"
jq -r '
  [.benchmarks[] | select(.aggregate_name == "median")
   | {rate: (.run_name | split("/")[1]), name: (.run_name | split("/")[0] | ltrimstr("BM_")),
      wall: .real_time, cpu: .cpu_time}] as $rows
  | $rows | group_by(.rate) | reverse[] as $group
  | ($group[] | select(.name == "larkscrib") | .wall) as $ours
  | $group | sort_by(.wall)[]
  | "| \(.rate) Hz | \(.name) | \(.wall * 10 | round / 10) ms | \(.cpu * 10 | round / 10) ms | \(.wall / $ours * 100 | round / 100) |"
' "$json"
echo
"$build/bench/audio/resample_quality"
