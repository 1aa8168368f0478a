#!/usr/bin/env bash
# Loading time and peak memory against datafile size:
#   bash bench/load_process.sh path/to/lexmill [MB ...]
# Writes synthetic datafiles of each size (default 1, 10 and 100 MB) into a
# scratch folder, in four shapes: nodes of ten alternatives each, plain
# strings with noderefs, mappings with val, ipa and freq, flists and ilists,
# and one alias in ten ("plain"); the same with two templates (a computed val
# and a computed freq) in one alternative of five ("templated"); nodes of
# ten short plain strings ("strings10"); nodes of one short plain string
# each ("strings1"). Then runs `gen -n 0` on each (load and check, no
# words), best of three wall times, and its peak resident memory.
set -euo pipefail

bin=${1:?usage: bash bench/load_process.sh path/to/lexmill [MB ...]}
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 10 100)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A datafile of about $1 megabytes in shape $2.
make_datafile() {
  python3 - "$1" "$2" <<'PY'
import sys
target = int(float(sys.argv[1]) * 1_000_000)
templated = sys.argv[2] == "templated"
out = sys.stdout
written = 0
i = 0
def emit(s):
    global written
    out.write(s)
    written += len(s)
emit("Root:\n  - \"{N0}\"\n")
if sys.argv[2] in ("strings10", "strings1"):
    # Each node refers to the next, as in a grammar written top down.
    alts = 10 if sys.argv[2] == "strings10" else 1
    while written < target:
        emit(f"N{i}:\n  - \"w{{N{i + 1}}}\"\n" + "".join(f"  - w{i}x{a}\n" for a in range(1, alts)))
        i += 1
    emit(f"N{i}: [end]\n")
    sys.exit(0)
while written < target:
    nxt = f"N{i + 1}"
    lines = [f"N{i}: &a{i}\n"]
    for a in range(10):
        k = a % 5
        if k == 0:
            lines.append(f"  - \"syl{a}{{{nxt}}}\"\n" if a == 0 else f"  - \"word{i}x{a}\"\n")
        elif k == 1:
            lines.append(f"  - {{val: \"ka{a}\", ipa: \"ka{a}\", freq: {a}.5}}\n")
        elif k == 2 and not templated:
            lines.append(f"  - {{val: \"na{a}n{i}\", freq: 2}}\n")
        elif k == 2:
            lines.append(f"  - {{val: \"<+(1|{a})>n{i}\", freq: \"<+(1|2)>\"}}\n")
        elif k == 3:
            lines.append(f"  - \"pre{{Leaf:1 2 0.5}}post{{Leaf!0 2:3}}\"\n")
        else:
            lines.append(f"  - {{val: \"long text of alternative {a} in node {i}, plain\", gloss: x}}\n")
    if i % 10 == 9:
        lines = [f"N{i}: *a{i - 1}\n"] if i > 0 else lines
    emit("".join(lines))
    i += 1
emit(f"N{i}: [end]\nLeaf: [a, b, c]\n")
PY
}

now_ns() { date +%s%N; }
printf '%-10s %6s %10s %10s %12s %10s\n' shape MB bytes seconds 'peak KB' 'peak/size'
for mb in "${sizes[@]}"; do
for shape in plain templated strings10 strings1; do
  f="$tmp/g$mb.yml"
  make_datafile "$mb" "$shape" > "$f"
  bytes=$(stat -c %s "$f")
  best=0
  for _ in 1 2 3; do
    t0=$(now_ns)
    "$bin" "$f" Root gen -n 0 >/dev/null 2>"$tmp/err" || { tail -5 "$tmp/err" >&2; exit 1; }
    t1=$(now_ns)
    if [ "$best" -eq 0 ] || [ $((t1 - t0)) -lt "$best" ]; then best=$((t1 - t0)); fi
  done
  peak=$(/usr/bin/time -f %M "$bin" "$f" Root gen -n 0 2>&1 >/dev/null | tail -1)
  awk -v shape="$shape" -v mb="$mb" -v b="$bytes" -v ns="$best" -v p="$peak" \
    'BEGIN { printf "%-10s %6s %10d %10.2f %12d %9.1fx\n", shape, mb, b, ns / 1e9, p, p * 1024 / b }'
  rm -f "$f"
done
done
