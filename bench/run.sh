#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmark: korvane-cli against the read limit (dd), the file-creation
# limit (tar -x of the same tree), the straightforward algorithm (the literal
# model) and a run through the window. Inputs are generated from fixed seeds
# into a scratch folder that is removed afterwards. REPEATS (default 3) runs per
# command; the median is reported.
#
# Every row is measured with the process held to 1, 2, 4 and all of the
# processors this shell may use (taskset), as many of those as the machine has;
# both commands of a row are held to the same processors. PROCESSORS overrides
# the counts (for example PROCESSORS="1 4"), WORKLOADS the workloads (any of
# sparse dense dense20k reextract falsesig large). BASELINE names an earlier
# korvane-cli to compare against.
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
workloads=" ${WORKLOADS:-sparse dense dense20k reextract falsesig large} "
work=$(mktemp -d "${BENCH_DIR:-$PWD/build}/bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The processors this shell may use, one a line, from taskset's list ("0-3,6").
allowed=()
for part in $(taskset -pc $$ | sed 's/.*: //' | tr ',' ' '); do
  if [[ $part == *-* ]]; then
    for cpu in $(seq "${part%-*}" "${part#*-}"); do allowed+=("$cpu"); done
  else
    allowed+=("$part")
  fi
done
all=${#allowed[@]}
counts=()
for c in ${PROCESSORS:-1 2 4 $all}; do
  [ "$c" -ge 1 ] && [ "$c" -le "$all" ] || continue
  [[ " ${counts[*]} " == *" $c "* ]] || counts+=("$c")
done
# The taskset prefix that holds a command to the first N allowed processors.
pin() { local list; list=$(printf '%s\n' "${allowed[@]:0:$1}" | paste -sd,); echo "taskset -c $list"; }

wants() { [[ $workloads == *" $1 "* ]]; }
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
# A row with a target ("<= 1.0x" or ">= 300x"), or "(reported)" when there is none.
judged() {
  local workload=$1 procs=$2 measured=$3 against=$4 r=$5 suffix=$6 target=$7
  case $target in
    "<= "*) row "$workload" "$procs" "$measured" "$against" "${r}x$suffix" "$target" "$(verdict "$r" "${target:3:-1}" max)" ;;
    ">= "*) row "$workload" "$procs" "$measured" "$against" "${r}x$suffix" "$target" "$(verdict "$r" "${target:3:-1}" min)" ;;
    *) row "$workload" "$procs" "$measured" "$against" "${r}x$suffix" "(reported)" "-" ;;
  esac
}

# The window reports the seconds from its Start click to its message.
window_seconds() {
  for _ in $(seq "$repeats"); do
    rm -rf "$work/out"; sync
    $2 "$window" "$1" "$work/out" 2>/dev/null | tail -n 1
  done | median
}

rows=()
row() { rows+=("$(printf '| %s | %s | %s | %s | %s | %s | %s |' "$@")"); }

peak_all=0
note_peak() { if [ "$1" -gt "$peak_all" ]; then peak_all=$1; fi; }

# Targets by the processors a row may use.
dense_target() {
  if [ "$1" -ge 8 ]; then echo "<= 0.6x"; elif [ "$1" -ge 4 ]; then echo "<= 0.8x";
  elif [ "$1" -ge 2 ]; then echo "<= 1.0x"; else echo "-"; fi
}
falsesig_dd_target() { if [ "$1" -ge 4 ]; then echo "<= 1.0x"; else echo "<= 1.3x"; fi; }
falsesig_model_target() { if [ "$1" -ge 4 ]; then echo ">= 300x"; else echo ">= 200x"; fi; }

echo "Generating workloads in $work ..." >&2
if wants sparse; then $gen sparse "$work/sparse.bin" 1; fi
if wants dense; then $gen dense "$work/dense.bin" 2; fi
if wants dense20k || wants reextract; then $gen dense20k "$work/dense20k.bin" 5; fi
if wants falsesig; then $gen falsesig "$work/falsesig.bin" 3; fi
if wants large; then $gen large "$work/large.bin" 4; fi

# sparse: against reading the input, and against the floor of its work (reading the
# input, then writing as many bytes as its payloads hold, both with dd)
if wants sparse; then
  warm "$work/sparse.bin"
  "$cli" "$work/sparse.bin" "$work/out" > /dev/null
  payload_blocks=$(( ($(du -sb "$work/out" | cut -f1) + 65535) / 65536 ))
  declare -A sparse_s=()
  for c in "${counts[@]}"; do
    p=$(pin "$c")
    read -r cli_s cli_m dd_s < <(interleave "$work/out" "$p '$cli' '$work/sparse.bin' '$work/out'" \
      - "$p dd if='$work/sparse.bin' of=/dev/null bs=64k status=none")
    sparse_s[$c]=$cli_s
    read -r cli2_s _ floor_s < <(interleave "$work/out" "$p '$cli' '$work/sparse.bin' '$work/out'" \
      "$work/floor" "$p dd if='$work/sparse.bin' of=/dev/null bs=64k status=none && $p dd if=/dev/zero of='$work/floor' bs=64k count=$payload_blocks status=none")
    win_s=$(window_seconds "$work/sparse.bin" "$p")
    note_peak "$cli_m"
    judged sparse "$c" "korvane-cli ${cli_s}s, ${cli_m} KiB" "dd ${dd_s}s" "$(ratio "$cli_s" "$dd_s")" "" "<= 1.5x"
    judged sparse "$c" "korvane-cli ${cli2_s}s" "read and write floor ${floor_s}s" "$(ratio "$cli2_s" "$floor_s")" "" "<= 1.0x"
    if [ -n "${BASELINE:-}" ]; then
      read -r cli3_s _ base_s < <(interleave "$work/out" "$p '$cli' '$work/sparse.bin' '$work/out'" \
        "$work/out" "$p '$BASELINE' '$work/sparse.bin' '$work/out'")
      target="-"; [ "$c" -eq 1 ] && target="<= 1.0x"
      judged sparse "$c" "korvane-cli ${cli3_s}s" "baseline ${base_s}s" "$(ratio "$cli3_s" "$base_s")" "" "$target"
    fi
    judged sparse "$c" "window ${win_s}s" "korvane-cli ${cli_s}s" "$(ratio "$win_s" "$cli_s")" "" "<= 1.1x"
  done
  # Medians of the rows above, each from its own pairing.
  if [ -n "${sparse_s[1]:-}" ] && [ "$all" -gt 1 ] && [ -n "${sparse_s[$all]:-}" ]; then
    judged sparse "1 / $all" "korvane-cli on 1 ${sparse_s[1]}s" "korvane-cli on $all ${sparse_s[$all]}s" \
      "$(ratio "${sparse_s[1]}" "${sparse_s[$all]}")" "" "-"
  fi
fi

# dense: 50,000 and 20,000 small entries, against tar -x of the same tree
for dense in dense dense20k; do
  wants "$dense" || continue
  warm "$work/$dense.bin"
  # The archive holds exactly this workload's tree: nothing an earlier run left.
  rm -rf "$work/out"
  "$cli" "$work/$dense.bin" "$work/out" > /dev/null
  tar -cf "$work/$dense.tar" -C "$work/out" .
  rm -rf "$work/out"
  declare -A dense_s=()
  for c in "${counts[@]}"; do
    p=$(pin "$c")
    read -r cli_s cli_m tar_s < <(interleave "$work/out" "$p '$cli' '$work/$dense.bin' '$work/out'" \
      "$work/tarout" "mkdir -p '$work/tarout' && $p tar -xf '$work/$dense.tar' -C '$work/tarout'")
    dense_s[$c]=$cli_s
    note_peak "$cli_m"
    judged "$dense" "$c" "korvane-cli ${cli_s}s, ${cli_m} KiB" "tar -x ${tar_s}s" "$(ratio "$cli_s" "$tar_s")" "" "$(dense_target "$c")"
    if [ -n "${BASELINE:-}" ] && [ "$c" -eq "$all" ]; then
      read -r cli2_s _ base_s < <(interleave "$work/out" "$p '$cli' '$work/$dense.bin' '$work/out'" \
        "$work/out" "$p '$BASELINE' '$work/$dense.bin' '$work/out'")
      judged "$dense" "$c" "korvane-cli ${cli2_s}s" "baseline ${base_s}s" "$(ratio "$cli2_s" "$base_s")" "" "-"
    fi
    if [ "$dense" = dense ]; then
      read -r cli3_s _ _ < <(interleave "$work/out" "$p '$cli' '$work/dense.bin' '$work/out'" - "true")
      win_s=$(window_seconds "$work/dense.bin" "$p")
      judged dense "$c" "window ${win_s}s" "korvane-cli ${cli3_s}s" "$(ratio "$win_s" "$cli3_s")" "" "<= 1.05x"
    fi
  done
  if [ -n "${dense_s[1]:-}" ] && [ "$all" -gt 1 ] && [ -n "${dense_s[$all]:-}" ]; then
    judged "$dense" "1 / $all" "korvane-cli on 1 ${dense_s[1]}s" "korvane-cli on $all ${dense_s[$all]}s" \
      "$(ratio "${dense_s[1]}" "${dense_s[$all]}")" "" "-"
  fi
  if [ "$dense" = dense ]; then
    # The literal model is one thread whatever it may use: measured once.
    read -r model_s _ < <(REPEATS=1 "$measure" 1 "$work/out" -- "$model" "$work/dense.bin" "$work/out")
    for c in "${counts[@]}"; do
      judged dense "$c" "literal model ${model_s}s" "korvane-cli ${dense_s[$c]}s" "$(ratio "$model_s" "${dense_s[$c]}")" " faster" "-"
    done
    # Into its own unchanged tree, on every processor allowed: --only-changed
    # leaves each file as it is, against replacing them all, and against
    # reading each file once.
    p=$(pin "$all")
    "$cli" "$work/dense.bin" "$work/out" > /dev/null
    read -r same_s _ repl_s < <(interleave - "$p '$cli' --only-changed '$work/dense.bin' '$work/out'" \
      - "$p '$cli' '$work/dense.bin' '$work/out'")
    judged "dense, unchanged tree" "$all" "korvane-cli --only-changed ${same_s}s" "replacing every file ${repl_s}s" "$(ratio "$same_s" "$repl_s")" "" "<= 0.5x"
    read -r same_s _ read_s < <(interleave - "$p '$cli' --only-changed '$work/dense.bin' '$work/out'" \
      - "find '$work/out' -type f -print0 | xargs -0 cat > /dev/null")
    judged "dense, unchanged tree" "$all" "korvane-cli --only-changed ${same_s}s" "reading each file ${read_s}s" "$(ratio "$same_s" "$read_s")" "" "-"
  fi
done

# re-extraction: dense20k into its own tree, every file already there (synced
# before each run); tar -x unpacks the same tree over the same folder.
if wants reextract; then
  warm "$work/dense20k.bin"
  rm -rf "$work/again"
  "$cli" "$work/dense20k.bin" "$work/again" > /dev/null
  tar -cf "$work/again.tar" -C "$work/again" .
  for c in "${counts[@]}"; do
    p=$(pin "$c")
    read -r cli_s cli_m tar_s < <(interleave - "$p '$cli' '$work/dense20k.bin' '$work/again'" \
      - "$p tar -xf '$work/again.tar' -C '$work/again'")
    note_peak "$cli_m"
    judged "re-extraction" "$c" "korvane-cli ${cli_s}s, ${cli_m} KiB" "tar -x ${tar_s}s" "$(ratio "$cli_s" "$tar_s")" "" "<= 1.0x"
    # Against the engine before replacements waited for the disk, side by side.
    if [ -n "${BASELINE:-}" ] && [ "$c" -eq "$all" ]; then
      read -r cli2_s _ base_s < <(interleave - "$p '$cli' '$work/dense20k.bin' '$work/again'" \
        - "$p '$BASELINE' '$work/dense20k.bin' '$work/again'")
      judged "re-extraction" "$c" "korvane-cli ${cli2_s}s" "baseline ${base_s}s" "$(ratio "$cli2_s" "$base_s")" "" "<= 1.0x"
    fi
  done
  rm -rf "$work/again"
fi

# false signatures
if wants falsesig; then
  warm "$work/falsesig.bin"
  read -r model_s _ < <("$measure" 1 "$work/out" -- "$model" "$work/falsesig.bin" "$work/out")
  for c in "${counts[@]}"; do
    p=$(pin "$c")
    read -r cli_s cli_m dd_s < <(interleave "$work/out" "$p '$cli' '$work/falsesig.bin' '$work/out'" \
      - "$p dd if='$work/falsesig.bin' of=/dev/null bs=64k status=none")
    note_peak "$cli_m"
    judged "false signatures" "$c" "korvane-cli ${cli_s}s, ${cli_m} KiB" "dd ${dd_s}s" "$(ratio "$cli_s" "$dd_s")" "" "$(falsesig_dd_target "$c")"
    judged "false signatures" "$c" "literal model ${model_s}s" "korvane-cli ${cli_s}s" "$(ratio "$model_s" "$cli_s")" " faster" "$(falsesig_model_target "$c")"
    if [ -n "${BASELINE:-}" ]; then
      read -r cli2_s _ base_s < <(interleave "$work/out" "$p '$cli' '$work/falsesig.bin' '$work/out'" \
        "$work/out" "$p '$BASELINE' '$work/falsesig.bin' '$work/out'")
      judged "false signatures" "$c" "korvane-cli ${cli2_s}s" "baseline ${base_s}s" "$(ratio "$cli2_s" "$base_s")" "" "-"
    fi
  done
fi

# large (past 2 GiB, holes read as zeros)
if wants large; then
  warm "$work/large.bin"
  found=$("$cli" "$work/large.bin" "$work/out")
  for c in "${counts[@]}"; do
    p=$(pin "$c")
    read -r cli_s cli_m dd_s < <(interleave "$work/out" "$p '$cli' '$work/large.bin' '$work/out'" \
      - "$p dd if='$work/large.bin' of=/dev/null bs=64k status=none")
    note_peak "$cli_m"
    judged "large (2.5 GiB)" "$c" "korvane-cli ${cli_s}s, ${cli_m} KiB, ${found}" "dd ${dd_s}s" "$(ratio "$cli_s" "$dd_s")" "" "-"
  done
fi

row "all" "${counts[*]}" "peak memory of korvane-cli ${peak_all} KiB" "" "" "<= 16384 KiB" "$( [ "$peak_all" -le 16384 ] && echo met || echo MISSED)"

echo
echo "Machine: $(nproc) processors, $(free -g | awk '/Mem:/ {print $2}') GiB, load $(cut -d' ' -f1-3 /proc/loadavg); median of $repeats runs, compared commands run in turns on the same processors, warm page cache"
echo
echo "| workload | processors | measured | against | ratio | target | |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
