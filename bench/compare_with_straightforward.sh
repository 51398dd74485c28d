#!/usr/bin/env bash
# Times whole runs of this build's scenebench against the straightforward
# program of the same work (bench/straightforward.cpp, built beside it as
# bench/straightforward), alternating the two so that both see the same
# machine, and prints the build's context (scenebench-info), each run and the
# median ratio, with all processors and with one thread. Every run of either
# program must print the known total that the build's companion names (or,
# without a companion, the same total as the first run), or the comparison
# stops: a wrong result is never timed.
#
#   bench/compare_with_straightforward.sh [BINARY]     RUNS=5 by default
#
# BINARY defaults to build/scenebench; a relative path is taken from where the
# script is started. Build both first: cmake --build build --target scenebench
# scenebench-info straightforward.
set -euo pipefail
binary=$(realpath -e -- "${1:-$(dirname "$0")/../build/scenebench}" 2>/dev/null) ||
  { echo "${1:-build/scenebench}: no such file (build it first)" >&2; exit 1; }
straightforward=$(dirname "$binary")/bench/straightforward
[ -x "$straightforward" ] ||
  { echo "$straightforward: not built (cmake --build $(dirname "$binary") --target straightforward)" >&2
    exit 1; }
runs=${RUNS:-5}
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "RUNS=$runs: not a positive integer" >&2; exit 1; }
[ -x "$binary" ] || { echo "$binary: not executable" >&2; exit 1; }

output=$(mktemp) timing=$(mktemp)
trap 'rm -f "$output" "$timing"' EXIT
expected_total="" seconds=""
# Sets seconds to the wall time of one run of "$@"; stops the comparison where
# the run fails or prints another total than the first run did.
timed_run() {
  local TIMEFORMAT=%R total
  { time "$@" >"$output"; } 2>"$timing" || { echo "$*: exited with status $?" >&2; exit 1; }
  seconds=$(tail -n 1 "$timing")
  total=$(sed -n 2p "$output")
  [ -n "$expected_total" ] || expected_total=$total
  [ "$total" = "$expected_total" ] ||
    { echo "$*: printed total '$total', not $expected_total" >&2; exit 1; }
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

companion=$(dirname "$binary")/scenebench-info
if [ -x "$companion" ]; then
  echo "== context of $binary"
  "$companion"
  # Every run of either program must print the known total the build names.
  expected_total=$("$companion" --json | sed -n 's/.*"known_total": \(-\{0,1\}[0-9]*\).*/\1/p')
fi

for threads in all 1; do
  env_args=()
  [ "$threads" = 1 ] && env_args=(OMP_NUM_THREADS=1)
  ours=() theirs=() ratios=()
  for ((run = 1; run <= runs; ++run)); do
    timed_run env "${env_args[@]}" "$binary"
    o=$seconds
    timed_run env "${env_args[@]}" "$straightforward"
    p=$seconds
    ours+=("$o") theirs+=("$p") ratios+=("$(awk -v o="$o" -v p="$p" 'BEGIN { print o / p }')")
    printf 'threads=%s run=%d scenebench %.3f s straightforward %.3f s ratio %.3f\n' "$threads" "$run" \
      "$o" "$p" "${ratios[-1]}"
  done
  printf '== threads=%s: median scenebench %.3f s, straightforward %.3f s, median ratio %.3f; %s\n' \
    "$threads" "$(printf '%s\n' "${ours[@]}" | median)" "$(printf '%s\n' "${theirs[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)" "total $expected_total in every run"
done
