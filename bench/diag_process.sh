#!/usr/bin/env bash
# Whole-process throughput of the template-compiler harness:
#   bash bench/diag_process.sh path/to/lexmill [cases]
# Generates a test file of passing cases (default 200000, about 17 MB) in a
# temporary folder, times `lexmill f r diag --tstr FILE` (best of three) and
# the same run without --tstr (start-up and self-test), and prints MB/s with
# and without that start-up time.
set -euo pipefail

bin=${1:?usage: bash bench/diag_process.sh path/to/lexmill [cases]}
cases=${2:-200000}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
file=$tmp/large.tstr

# Four shapes of case with their compiled forms; every case passes.
awk -v n="$cases" 'BEGIN {
  for (i = 0; i < n; i++) {
    k = i % 4
    if (k == 0) {
      printf "word%d<1>more\nfunc(\t.\ntext\t\"word%d\"\narg \t1\ntext\t\"more\"\ncall)\tnull\n\n", i, i
    } else if (k == 1) {
      printf "<cat(#1|-|#name)>\nfunc(\t.\nfunc(\tcat\narg \t1\ntext\t\"-\"\nsparg\t\"name\"\ncall)\tnull\ncall)\tnull\n\n"
    } else if (k == 2) {
      printf "<if(#1|yes|no)> and <...>\nfunc(\t.\nfunc(\tif\narg \t1\ntext\t\"yes\"\ntext\t\"no\"\ncall)\tnull\ntext\t\" and \"\ndots\t\"...\"\ncall)\tnull\n\n"
    } else {
      printf "plain text with <<escapes>> %d\nfunc(\t.\ntext\t\"plain text with <escapes> %d\"\ncall)\tnull\n\n", i, i
    }
  }
}' > "$file"
bytes=$(stat -c %s "$file")

now_ns() { date +%s%N; }

# Best wall time of three runs, in nanoseconds; fails if a run reports anything.
best_of_three() {
  local best=0 t0 t1 err
  for _ in 1 2 3; do
    t0=$(now_ns)
    "$bin" f r diag "$@" >/dev/null 2>"$tmp/err"
    t1=$(now_ns)
    if grep -q -e '^Test case failed:' -e '^E[0-9][0-9][0-9]: ' -e '^lexmill: ' "$tmp/err"; then
      echo "diag_process: the harness reported a failure:" >&2
      tail -n 5 "$tmp/err" >&2
      exit 1
    fi
    if ((best == 0 || t1 - t0 < best)); then best=$((t1 - t0)); fi
  done
  echo "$best"
}

startup=$(best_of_three)
total=$(best_of_three --tstr "$file")
net=$((total - startup))
((net > 0)) || net=1

awk -v b="$bytes" -v c="$cases" -v t="$total" -v s="$startup" -v n="$net" 'BEGIN {
  mb = b / 1e6
  printf "test file: %d cases, %.1f MB\n", c, mb
  printf "start-up (diag without --tstr): %.1f ms\n", s / 1e6
  printf "diag --tstr, whole process:     %.1f ms  %.1f MB/s\n", t / 1e6, mb / (t / 1e9)
  printf "diag --tstr, start-up removed:  %.1f ms  %.1f MB/s\n", n / 1e6, mb / (n / 1e9)
}'
