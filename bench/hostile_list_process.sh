#!/usr/bin/env bash
# The costs of hostile lists and rules, whole process, time and peak memory
# (best of three wall times), for one build or for a build before and after:
#   bash bench/hostile_list_process.sh path/to/lexmill [path/to/lexmill-before]
#   chain      list -d N of W: ["a{W}", ""] (N words of up to N letters)
#   around     list -d N of W: ["a{W}b", ""] (up to 2N letters)
#   child      list -d N of W: ["{X}{W}", ""], X: [x]
#   chain -n   list -d N -n 1000 of the first
#   two -n     list -d N -n 1000 of W: ["{X}{W}", ""], X: [x, y] (2^N words)
#   class      loading one class of 100,000 segments (gen -n 1)
#   classes    loading 100,000 classes of one segment each (gen -n 1)
#   brace      a 400 KB datafile with classes whose rule's pattern is 400,000
#              unclosed braces (the load error)
#   line       --retest of one 16 MiB line through (?:a|b)+c
# A run over LIMIT seconds of CPU time (default 300) is stopped and shown as
# such; the build before runs once a case. DEPTHS (default "1000 2000 4000
# 7999") names the depths.
set -euo pipefail

after=${1:?usage: bash bench/hostile_list_process.sh path/to/lexmill [path/to/lexmill-before]}
before=${2:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'W: ["a{W}", ""]\n' >"$tmp/chain.yml"
printf 'W: ["a{W}b", ""]\n' >"$tmp/around.yml"
printf 'W: ["{X}{W}", ""]\nX: [x]\n' >"$tmp/child.yml"
printf 'W: ["{X}{W}", ""]\nX: [x, y]\n' >"$tmp/two.yml"
python3 - "$tmp" <<'PY'
import sys
tmp = sys.argv[1]
with open(tmp + "/class.yml", "w") as f:
    f.write("W: [a]\nclasses:\n  C: [" + ", ".join("s%d" % i for i in range(100000)) + "]\n")
with open(tmp + "/classes.yml", "w") as f:
    f.write("W: [a]\nclasses:\n" + "".join("  C%d: [s%d]\n" % (i, i) for i in range(100000)))
with open(tmp + "/brace.yml", "w") as f:
    f.write("W: [a]\nclasses:\n  V: [a, e, i, o, u]\ntransform:\n  val:\n    - ['" + "{" * 400000 + "', x]\n")
with open(tmp + "/line.yml", "w") as f:
    f.write("W: [a]\ntransform:\n  val:\n    - ['(?:a|b)+c', x]\n")
with open(tmp + "/line.txt", "w") as f:
    f.write("ab" * ((8 << 20) - 1) + "a\n")
PY

# shellcheck source=bench/lib/best.sh
source "$(dirname "$0")/lib/best.sh"

# One figure: the best wall time of TRIES runs, CPU time and peak memory.
figure() {
  local bin=$1 input=$2 tries=$3
  shift 3
  best_of "$tries" "$input" "$bin" "$@"
  if [ "$status" -gt 128 ]; then
    echo "over ${LIMIT:-300} s"
  else
    awk -v ns="$best_ns" -v c="$cpu" -v r="$rss" -v s="$status" \
      'BEGIN { printf "%.2f s wall, %.2f s CPU, %.0f MiB%s", ns / 1e9, c, r / 1024, s ? " (status " s ")" : "" }'
  fi
}

run() {
  local name=$1 input=$2
  shift 2
  local line
  line=$(printf '%-28s after: %s' "$name" "$(figure "$after" "$input" 3 "$@")")
  [ -n "$before" ] && line="$line; before: $(figure "$before" "$input" 1 "$@")"
  echo "$line"
}

for n in ${DEPTHS:-1000 2000 4000 7999}; do
  run "chain -d $n" /dev/null "$tmp/chain.yml" W list -d "$n" -q
  run "around -d $n" /dev/null "$tmp/around.yml" W list -d "$n" -q
  run "child -d $n" /dev/null "$tmp/child.yml" W list -d "$n" -q
  run "chain -d $n -n 1000" /dev/null "$tmp/chain.yml" W list -d "$n" -n 1000 -q
  run "two -d $n -n 1000" /dev/null "$tmp/two.yml" W list -d "$n" -n 1000 -q
done
run "class of 100,000" /dev/null "$tmp/class.yml" W gen -n 1
run "100,000 classes" /dev/null "$tmp/classes.yml" W gen -n 1
run "400,000 unclosed braces" /dev/null "$tmp/brace.yml" W gen -n 1
run "a 16 MiB line" "$tmp/line.txt" "$tmp/line.yml" W --retest
