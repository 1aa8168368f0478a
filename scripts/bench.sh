#!/usr/bin/env bash
# Runs every benchmark of the release build, then the whole-process
# benchmark scripts in bench/. Figures go to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh release
shopt -s nullglob
for b in build/release/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2 "$@"
done
for s in bench/*.sh; do
  echo "== $(basename "$s")"
  bash "$s" build/release/lexmill
done
