#!/usr/bin/env bash
# Time and peak memory of noderefs with an flist over a large node:
#   bash bench/suffix_process.sh path/to/lexmill [REFS ...]
# Writes datafiles of a node N of 100,000 alternatives and a root R whose
# alternatives are REFS noderefs to it with an flist (default 300 and
# 10000), in two shapes: every noderef {N:2} ("same") and each with an flist
# of its own, {N:2}, {N:3}, ... ("distinct"). Then runs `gen -n 0` (load and
# check) and `gen -n 10000 -r 1`, best of three wall times, and the peak
# resident memory of each.
set -euo pipefail

bin=${1:?usage: bash bench/suffix_process.sh path/to/lexmill [REFS ...]}
shift
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(300 10000)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A datafile of $1 noderefs in shape $2.
make_datafile() {
  python3 - "$1" "$2" <<'PY'
import sys
refs, distinct = int(sys.argv[1]), sys.argv[2] == "distinct"
out = ["R:\n"]
out += [f"  - \"{{N:{i + 2 if distinct else 2}}}\"\n" for i in range(refs)]
out.append("N:\n")
out += [f"  - w{i}\n" for i in range(100000)]
sys.stdout.write("".join(out))
PY
}

now_ns() { date +%s%N; }
printf '%-9s %6s %10s %8s %10s %12s\n' shape refs bytes words seconds 'peak KB'
for refs in "${counts[@]}"; do
for shape in same distinct; do
  f="$tmp/s$refs.yml"
  make_datafile "$refs" "$shape" > "$f"
  bytes=$(stat -c %s "$f")
  for n in 0 10000; do
    best=0
    for _ in 1 2 3; do
      t0=$(now_ns)
      "$bin" "$f" R gen -n "$n" -r 1 >/dev/null 2>"$tmp/err" || { tail -5 "$tmp/err" >&2; exit 1; }
      t1=$(now_ns)
      if [ "$best" -eq 0 ] || [ $((t1 - t0)) -lt "$best" ]; then best=$((t1 - t0)); fi
    done
    peak=$(/usr/bin/time -f %M "$bin" "$f" R gen -n "$n" -r 1 2>&1 >/dev/null | tail -1)
    awk -v shape="$shape" -v r="$refs" -v b="$bytes" -v n="$n" -v ns="$best" -v p="$peak" \
      'BEGIN { printf "%-9s %6d %10d %8d %10.2f %12d\n", shape, r, b, n, ns / 1e9, p }'
  done
  rm -f "$f"
done
done
