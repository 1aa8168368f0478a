#!/usr/bin/env bash
# Hostile datafiles: time and peak memory against what the file holds, whole
# process, best of three wall times:
#   bash bench/hostile_process.sh path/to/lexmill
# Each shape runs at growing sizes; the cost must follow the file's bytes,
# never what the file names:
#   arg      N: ["<K>x"], gen -n 1000, K = 100 .. 2147483647: the same cost
#   bnf      --bnf on a noderef whose ilist lists K alternatives
#   freq     a 1 MiB freq template behind an anchor, aliased K times (gen -n 0)
#   error    a 1 MiB val-string with a syntax error, aliased K times (gen -n 0)
#   nest     flow collections K deep behind a quote the parser reads as text
#   tmpl     one val-string of K templates between noderefs (gen -n 0)
#   undef    one val-string naming K undefined nodes (gen -n 0)
set -euo pipefail

bin=${1:?usage: bash bench/hostile_process.sh path/to/lexmill}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Writes the datafile of shape $1 at size $2 to $3.
make_datafile() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
shape, k, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open(path, "w") as f:
    if shape == "arg":
        f.write(f'N: ["<{k}>x"]\n')
    elif shape == "bnf":
        f.write('N: ["{M!' + " ".join(str(i) for i in range(k)) + '}"]\n')
        f.write("M:\n" + "".join(f"  - m{i}\n" for i in range(k)))
    elif shape == "freq":
        f.write('N: [{val: x, freq: &f "<+(' + "|".join(["1"] * (1 << 19)) + ')>"}]\n')
        f.write("".join(f"M{i}: [{{val: y, freq: *f}}]\n" for i in range(k)))
    elif shape == "error":
        f.write('N: [&v "' + "a" * (1 << 20) + '}"]\n')
        f.write("".join(f"M{i}: [*v]\n" for i in range(k)))
    elif shape == "nest":
        f.write('N: [x", ' + "[" * k + "]" * (k + 1) + "\n")
    elif shape == "tmpl":
        f.write('N: ["' + "<1>{M}" * k + '"]\nM: [m]\n')
    elif shape == "undef":
        f.write('N: ["' + "".join(f"{{U{i}}}" for i in range(k)) + '"]\n')
PY
}

now_ns() { date +%s%N; }

printf '%-6s %11s %10s %9s %10s %10s\n' shape K bytes seconds 'peak KB' 'peak/size'
run_shape() {
  local shape=$1 cmd=$2
  shift 2
  for k in "$@"; do
    local f="$tmp/$shape.yml" best=0 t0 t1 bytes peak
    make_datafile "$shape" "$k" "$f"
    bytes=$(stat -c %s "$f")
    # Status 1 is the answer for the faulty shapes; anything else is not.
    for _ in 1 2 3; do
      t0=$(now_ns)
      # shellcheck disable=SC2086
      "$bin" "$f" N $cmd >/dev/null 2>"$tmp/err" || [ $? -eq 1 ] || { tail -3 "$tmp/err" >&2; exit 1; }
      t1=$(now_ns)
      if [ "$best" -eq 0 ] || [ $((t1 - t0)) -lt "$best" ]; then best=$((t1 - t0)); fi
    done
    # shellcheck disable=SC2086
    peak=$( (/usr/bin/time -f %M "$bin" "$f" N $cmd 2>&1 >/dev/null || true) | tail -1)
    awk -v s="$shape" -v k="$k" -v b="$bytes" -v ns="$best" -v p="$peak" \
      'BEGIN { printf "%-6s %11s %10d %9.3f %10d %9.1fx\n", s, k, b, ns / 1e9, p, p * 1024 / b }'
    rm -f "$f"
  done
}

run_shape arg "gen -n 1000" 100 100000 100000000 2147483647
run_shape bnf "--bnf" 10000 100000 1000000
run_shape freq "gen -n 0" 10 100 1000
run_shape error "gen -n 0" 10 100 1000
run_shape nest "gen -n 0" 100000 1000000 10000000
run_shape tmpl "gen -n 0" 20000 200000 2000000
run_shape undef "gen -n 0" 10000 100000 1000000
