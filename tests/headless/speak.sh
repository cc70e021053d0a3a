#!/usr/bin/env bash
# speak TEXT...       synthesises TEXT with espeak-ng and plays it into the fake microphone
# speak -f FILE.wav   plays any audio file that sox reads
# Returns once the microphone has delivered the whole recording. Run inside tests/headless/run.sh
# (env.sh sets HL_RUN, HL_MIC_QUEUE and HL_MIC_RATE).
set -euo pipefail
: "${HL_MIC_QUEUE:?run inside tests/headless/run.sh}"
work=$(mktemp -d "$HL_RUN/speak.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ "${1:-}" = -f ]; then
  source_file=$2
else
  source_file=$work/say.wav
  espeak-ng -v en-us -s 150 -w "$source_file" "$*"
fi
sox "$source_file" -t raw -r "$HL_MIC_RATE" -c 1 -e signed-integer -b 16 -L "$work/speech"
# The name orders concurrent calls; the rename makes the file appear whole.
queued=$HL_MIC_QUEUE/$(date +%s%N)-$$.raw
mv "$work/speech" "$queued"
while [ -e "$queued" ]; do sleep 0.02; done
