#!/usr/bin/env bash
# Compares whole runs of two builds side by side with hyperfine: the scalar
# build (vector kernels off) and the default build, each with all processors
# and with one thread. Prints hyperfine's tables and writes them, with the raw
# timings, into OUT (default build-compare/results).
#
#   bench/compare_builds.sh [OUT]      RUNS=5 by default; CC/CXX pick the compiler
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-compare/results}
runs=${RUNS:-5}
command -v hyperfine >/dev/null || { echo "needs hyperfine (apt-get install hyperfine)" >&2; exit 1; }

cmake -S . -B build-compare/scalar -G Ninja -DBUILD_TESTING=OFF -DSCENEBENCH_VECTOR_KERNELS=OFF >/dev/null
cmake -S . -B build-compare/vector -G Ninja -DBUILD_TESTING=OFF >/dev/null
cmake --build build-compare/scalar --target scenebench scenebench-info >/dev/null
cmake --build build-compare/vector --target scenebench scenebench-info >/dev/null
mkdir -p "$out"

for build in scalar vector; do
  echo "== context: $build"
  build-compare/$build/scenebench-info | tee "$out/context-$build.txt"
  build-compare/$build/scenebench-info --json >"$out/context-$build.json"
done

for threads in all 1; do
  env_prefix=""
  [ "$threads" = 1 ] && env_prefix="env OMP_NUM_THREADS=1 "
  echo "== threads: $threads"
  hyperfine -N --warmup 1 --runs "$runs" \
    --export-markdown "$out/threads-$threads.md" --export-json "$out/threads-$threads.json" \
    -n scalar "${env_prefix}build-compare/scalar/scenebench" \
    -n vector "${env_prefix}build-compare/vector/scenebench"
done
