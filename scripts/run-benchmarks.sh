#!/usr/bin/env bash
# Runs every benchmark program built in the given build tree (bench/<area>/bench_*)
# and prints their figures.
set -euo pipefail
build=${1:-build-bench}
shopt -s nullglob
found=0
for b in "$build"/bench/*/bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
[ $found -eq 1 ] || echo "no benchmarks built in $build"
