#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmark: korvane-cli against the read limit (dd), the file-creation
# limit (tar -x of the same tree), the straightforward algorithm (the literal
# model) and a run through the window. Inputs are generated from fixed seeds
# into a scratch folder that is removed afterwards. REPEATS (default 3) runs per
# command; the median is reported.
set -euo pipefail
cd "$(dirname "$0")/.."
. ./programs.mk
bin=$KORVANE_BUILD
gen=$KORVANE_GEN
cli=$KORVANE_CLI
measure=$bin/bench/korvane-measure
model=$bin/bench/korvane-model
window=$bin/bench/korvane-window-run
repeats=${REPEATS:-3}
work=$(mktemp -d "${BENCH_DIR:-$PWD/build}/bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

warm() { cat "$1" > /dev/null; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Runs two commands in turns, REPEATS times each, so that whatever else the
# machine does weighs on both alike. Prints "secondsA peakA secondsB".
# Each command is one string for bash -c; its output folder is cleaned first.
interleave() {
  local cleanA=$1 cmdA=$2 cleanB=$3 cmdB=$4 a=() b=() peak=0 s m
  for _ in $(seq "$repeats"); do
    read -r s m < <("$measure" 1 "$cleanA" -- bash -c "$cmdA"); a+=("$s"); [ "$m" -gt "$peak" ] && peak=$m
    read -r s _ < <("$measure" 1 "$cleanB" -- bash -c "$cmdB"); b+=("$s")
  done
  echo "$(printf '%s\n' "${a[@]}" | median) $peak $(printf '%s\n' "${b[@]}" | median)"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
verdict() { awk -v r="$1" -v t="$2" -v dir="$3" 'BEGIN {
  ok = (dir == "max") ? (r <= t) : (r >= t); printf "%s", ok ? "met" : "MISSED" }'; }

# The window reports the seconds from its Start click to its message.
window_seconds() {
  for _ in $(seq "$repeats"); do
    rm -rf "$work/out"; sync
    "$window" "$1" "$work/out" 2>/dev/null | tail -n 1
  done | median
}

rows=()
row() { rows+=("$(printf '| %s | %s | %s | %s | %s | %s |' "$@")"); }

echo "Generating workloads in $work ..." >&2
$gen sparse "$work/sparse.bin" 1
$gen dense "$work/dense.bin" 2
$gen dense20k "$work/dense20k.bin" 5
$gen falsesig "$work/falsesig.bin" 3
$gen large "$work/large.bin" 4

peak_all=0
note_peak() { [ "$1" -gt "$peak_all" ] && peak_all=$1; true; }

# sparse: against reading the input, and against the floor of its work (reading the
# input, then writing as many bytes as its payloads hold, both with dd)
warm "$work/sparse.bin"
read -r cli_s cli_m dd_s < <(interleave "$work/out" "'$cli' '$work/sparse.bin' '$work/out'" \
  - "dd if='$work/sparse.bin' of=/dev/null bs=64k status=none")
"$cli" "$work/sparse.bin" "$work/out" > /dev/null
payload_blocks=$(( ($(du -sb "$work/out" | cut -f1) + 65535) / 65536 ))
read -r _ _ floor_s < <(interleave "$work/out" "'$cli' '$work/sparse.bin' '$work/out'" \
  "$work/floor" "dd if='$work/sparse.bin' of=/dev/null bs=64k status=none && dd if=/dev/zero of='$work/floor' bs=64k count=$payload_blocks status=none")
read -r one_s _ _ < <(interleave "$work/out" "taskset -c 0 '$cli' '$work/sparse.bin' '$work/out'" \
  - "true")
win_s=$(window_seconds "$work/sparse.bin")
note_peak "$cli_m"
r=$(ratio "$cli_s" "$dd_s"); row sparse "korvane-cli ${cli_s}s, ${cli_m} KiB" "dd ${dd_s}s" "${r}x" "<= 1.5x" "$(verdict "$r" 1.5 max)"
r=$(ratio "$cli_s" "$floor_s"); row sparse "korvane-cli ${cli_s}s" "read and write floor ${floor_s}s" "${r}x" "<= 1.0x" "$(verdict "$r" 1.0 max)"
r=$(ratio "$one_s" "$cli_s"); row sparse "korvane-cli on one core ${one_s}s" "korvane-cli ${cli_s}s" "${r}x" "(reported)" "-"
if [ -n "${BASELINE:-}" ]; then
  read -r one_s _ base_s < <(interleave "$work/out" "taskset -c 0 '$cli' '$work/sparse.bin' '$work/out'" \
    "$work/out" "taskset -c 0 '$BASELINE' '$work/sparse.bin' '$work/out'")
  r=$(ratio "$one_s" "$base_s"); row sparse "korvane-cli on one core ${one_s}s" "baseline on one core ${base_s}s" "${r}x" "<= 1.0x" "$(verdict "$r" 1.0 max)"
fi
r=$(ratio "$win_s" "$cli_s"); row sparse "window ${win_s}s" "korvane-cli ${cli_s}s" "${r}x" "<= 1.1x" "$(verdict "$r" 1.1 max)"

# dense: 50,000 and 20,000 small entries, against tar -x of the same tree
for dense in dense dense20k; do
  warm "$work/$dense.bin"
  # The archive holds exactly this workload's tree: nothing an earlier run left.
  rm -rf "$work/out"
  "$cli" "$work/$dense.bin" "$work/out" > /dev/null
  tar -cf "$work/$dense.tar" -C "$work/out" .
  rm -rf "$work/out"
  read -r cli_s cli_m tar_s < <(interleave "$work/out" "'$cli' '$work/$dense.bin' '$work/out'" \
    "$work/tarout" "mkdir -p '$work/tarout' && tar -xf '$work/$dense.tar' -C '$work/tarout'")
  note_peak "$cli_m"
  r=$(ratio "$cli_s" "$tar_s"); row "$dense" "korvane-cli ${cli_s}s, ${cli_m} KiB" "tar -x ${tar_s}s" "${r}x" "<= 0.9x" "$(verdict "$r" 0.9 max)"
  if [ "$dense" = dense ]; then
    # Into its own unchanged tree: --only-changed leaves every file as it is,
    # against replacing them all, and against reading each file once.
    "$cli" "$work/$dense.bin" "$work/out" > /dev/null
    read -r same_s _ repl_s < <(interleave - "'$cli' --only-changed '$work/$dense.bin' '$work/out'" \
      - "'$cli' '$work/$dense.bin' '$work/out'")
    r=$(ratio "$same_s" "$repl_s"); row "$dense, unchanged tree" "korvane-cli --only-changed ${same_s}s" "replacing every file ${repl_s}s" "${r}x" "<= 0.5x" "$(verdict "$r" 0.5 max)"
    read -r same_s _ read_s < <(interleave - "'$cli' --only-changed '$work/$dense.bin' '$work/out'" \
      - "find '$work/out' -type f -print0 | xargs -0 cat > /dev/null")
    r=$(ratio "$same_s" "$read_s"); row "$dense, unchanged tree" "korvane-cli --only-changed ${same_s}s" "reading each file ${read_s}s" "${r}x" "(reported)" "-"
  fi
  read -r one_s _ _ < <(interleave "$work/out" "taskset -c 0 '$cli' '$work/$dense.bin' '$work/out'" - "true")
  r=$(ratio "$one_s" "$cli_s"); row "$dense" "korvane-cli on one core ${one_s}s" "korvane-cli ${cli_s}s" "${r}x" "(reported)" "-"
  if [ -n "${BASELINE:-}" ]; then
    read -r cli_s _ base_s < <(interleave "$work/out" "'$cli' '$work/$dense.bin' '$work/out'" \
      "$work/out" "'$BASELINE' '$work/$dense.bin' '$work/out'")
    r=$(ratio "$cli_s" "$base_s"); row "$dense" "korvane-cli ${cli_s}s" "baseline ${base_s}s" "${r}x" "(reported)" "-"
  fi
done
read -r cli_s _ _ < <(interleave "$work/out" "'$cli' '$work/dense.bin' '$work/out'" - "true")
win_s=$(window_seconds "$work/dense.bin")
r=$(ratio "$win_s" "$cli_s"); row dense "window ${win_s}s" "korvane-cli ${cli_s}s" "${r}x" "<= 1.05x" "$(verdict "$r" 1.05 max)"
read -r model_s _ < <(REPEATS=1 "$measure" 1 "$work/out" -- "$model" "$work/dense.bin" "$work/out")
r=$(ratio "$model_s" "$cli_s"); row dense "literal model ${model_s}s" "korvane-cli ${cli_s}s" "${r}x faster" "(reported)" "-"

# false signatures
warm "$work/falsesig.bin"
read -r cli_s cli_m dd_s < <(interleave "$work/out" "'$cli' '$work/falsesig.bin' '$work/out'" \
  - "dd if='$work/falsesig.bin' of=/dev/null bs=64k status=none")
read -r model_s _ < <("$measure" 1 "$work/out" -- "$model" "$work/falsesig.bin" "$work/out")
note_peak "$cli_m"
r=$(ratio "$cli_s" "$dd_s"); row "false signatures" "korvane-cli ${cli_s}s, ${cli_m} KiB" "dd ${dd_s}s" "${r}x" "<= 1.3x" "$(verdict "$r" 1.3 max)"
r=$(ratio "$model_s" "$cli_s"); row "false signatures" "literal model ${model_s}s" "korvane-cli ${cli_s}s" "${r}x faster" ">= 200x" "$(verdict "$r" 200 min)"

# large (past 2 GiB, holes read as zeros)
warm "$work/large.bin"
read -r cli_s cli_m dd_s < <(interleave "$work/out" "'$cli' '$work/large.bin' '$work/out'" \
  - "dd if='$work/large.bin' of=/dev/null bs=64k status=none")
found=$("$cli" "$work/large.bin" "$work/out")
note_peak "$cli_m"
r=$(ratio "$cli_s" "$dd_s"); row "large (2.5 GiB)" "korvane-cli ${cli_s}s, ${cli_m} KiB, ${found}" "dd ${dd_s}s" "${r}x" "(reported)" "-"

row "all" "peak memory of korvane-cli ${peak_all} KiB" "" "" "<= 16384 KiB" "$( [ "$peak_all" -le 16384 ] && echo met || echo MISSED)"

echo
echo "Machine: $(nproc) cores, $(free -g | awk '/Mem:/ {print $2}') GiB; median of $repeats runs, compared commands run in turns, warm page cache"
echo
echo "| workload | measured | against | ratio | target | |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
