# Sourced by the whole-process benchmarks: the best CPU time of a run
# beside a reference, the two taking turns. Needs $bin (the program),
# $tmp (a scratch folder) and $rounds (how many turns).

# CPU seconds (user + system) of REPS runs of lexmill ARGS..., standard
# input from $stdin when it is set.
cpu() {
  local reps=$1
  shift
  if ! STDIN=${stdin:-/dev/null} /usr/bin/time -f '%U %S' -o "$tmp/t" \
      bash -c 'for _ in $(seq "$0"); do "$@" <"$STDIN" >/dev/null 2>/dev/null || exit 1; done' \
      "$reps" "$bin" "$@"; then
    echo "$(basename "$0"): lexmill $* failed" >&2
    exit 1
  fi
  awk '{ print $1 + $2 }' "$tmp/t"
}

# compare LABEL REPS "ARGS A" "ARGS B": the best CPU time of REPS runs of
# each (REPS > 1 for runs too short for the clock's 10 ms), taking turns.
compare() {
  local label=$1 reps=$2 a=$3 b=$4 best_a= best_b= t
  for _ in $(seq "$rounds"); do
    # shellcheck disable=SC2086
    t=$(cpu "$reps" $a)
    best_a=$(awk -v x="$t" -v y="${best_a:-$t}" 'BEGIN { print (x < y ? x : y) }')
    # shellcheck disable=SC2086
    t=$(cpu "$reps" $b)
    best_b=$(awk -v x="$t" -v y="${best_b:-$t}" 'BEGIN { print (x < y ? x : y) }')
  done
  awk -v l="$label" -v a="$best_a" -v b="$best_b" -v r="$reps" \
    'BEGIN { printf "%-52s %8.1f ms  reference %8.1f ms  %.2fx\n", l, a / r * 1000, b / r * 1000, a / b }'
}
