#!/usr/bin/env bash
# Times whole runs of this build's scenebench against the straightforward peer
# program kept beside the project (../shared/peer), alternating the two so that
# both see the same machine, and prints the build's context (scenebench-info),
# each run and the median ratio, with all processors and with one thread.
#
#   bench/compare_with_peer.sh [BINARY] [PEER_SOURCE]     RUNS=5 by default
#
# BINARY defaults to build/scenebench; the peer is built into build-peer/ with
# the build line from its README.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/scenebench}
peer_source=${2:-../shared/peer/straightforward.cpp}
runs=${RUNS:-5}
[ -x "$binary" ] || { echo "$binary: build it first" >&2; exit 1; }
[ -f "$peer_source" ] || { echo "$peer_source: no peer source" >&2; exit 1; }
mkdir -p build-peer
peer=build-peer/straightforward
if [ ! -x "$peer" ] || [ "$peer_source" -nt "$peer" ]; then
  g++ -O2 -fopenmp -ffp-contract=off -o "$peer" "$peer_source"
fi

wall() {  # wall seconds taken by one run of "$@"
  local TIMEFORMAT=%R
  { time "$@" >/dev/null; } 2>&1
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

companion=$(dirname "$binary")/scenebench-info
if [ -x "$companion" ]; then
  echo "== context of $binary"
  "$companion"
fi

for threads in all 1; do
  env_args=()
  [ "$threads" = 1 ] && env_args=(OMP_NUM_THREADS=1)
  ours=() theirs=() ratios=()
  for ((run = 1; run <= runs; ++run)); do
    o=$(wall env "${env_args[@]}" "$binary")
    p=$(wall env "${env_args[@]}" "$peer")
    ours+=("$o") theirs+=("$p") ratios+=("$(awk -v o="$o" -v p="$p" 'BEGIN { print o / p }')")
    printf 'threads=%s run=%d scenebench %.3f s peer %.3f s ratio %.3f\n' "$threads" "$run" "$o" "$p" \
      "${ratios[-1]}"
  done
  printf '== threads=%s: median scenebench %.3f s, peer %.3f s, median ratio %.3f\n' "$threads" \
    "$(printf '%s\n' "${ours[@]}" | median)" "$(printf '%s\n' "${theirs[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)"
done
