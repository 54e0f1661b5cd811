#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzzer and runs it for a bounded time on a seed corpus from the generator.
set -euo pipefail
seconds=${1:-120}
cd "$(dirname "$0")/.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
fuzzer=build/fuzz/tests/fuzz/fuzz_scan
corpus=build/fuzz/corpus
mkdir -p "$corpus"
if [ -z "$(ls -A "$corpus")" ]; then
  for seed in $(seq 1 40); do build/fuzz/tests/support/korvane-gen edge "$corpus/seed-$seed" "$seed"; done
fi
# Inputs that once found a fault are replayed first.
"$fuzzer" tests/fuzz/regressions/* > build/fuzz/regressions.log 2>&1 || { cat build/fuzz/regressions.log; exit 1; }
echo "Fuzzing for ${seconds}s"
status=0
"$fuzzer" -max_total_time="$seconds" -max_len=400000 -rss_limit_mb=512 -print_final_stats=1 \
  -artifact_prefix=build/fuzz/ "$corpus" > build/fuzz/fuzz.log 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 40 build/fuzz/fuzz.log
  echo "fuzzing found a fault; the input is in build/fuzz/"
  exit "$status"
fi
grep -E "^stat::number_of_executed_units|^Done" build/fuzz/fuzz.log || true
echo "fuzzing: 1 passed, 0 failed"
