# Sourced by the whole-process benchmarks: the best of a few runs of one
# command, by wall time, with its CPU time and peak memory. Needs $tmp (a
# scratch folder).
#
# best_of TRIES INPUT COMMAND...: runs COMMAND TRIES times, standard input
# from INPUT, standard output to $tmp/out and error to $tmp/err, each run
# under a CPU limit of ${LIMIT:-300} seconds. Sets best_ns (the best wall
# time, in nanoseconds), cpu (its CPU seconds, user + system), rss (its peak
# resident KiB) and status (the last run's exit status; over 128: stopped
# at the limit, after which it runs no more).
best_of() {
  local tries=$1 input=$2 t0 t1 user sys i
  shift 2
  best_ns=0 cpu= rss= status=0
  for ((i = 0; i < tries; i++)); do
    status=0
    t0=$(date +%s%N)
    (ulimit -t "${LIMIT:-300}"; /usr/bin/time -f '%U %S %M' -o "$tmp/t" "$@" <"$input" >"$tmp/out" 2>"$tmp/err") ||
      status=$?
    t1=$(date +%s%N)
    if [ "$best_ns" -eq 0 ] || [ $((t1 - t0)) -lt "$best_ns" ]; then
      best_ns=$((t1 - t0))
      read -r user sys rss < <(tail -n 1 "$tmp/t")
      cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
    fi
    [ "$status" -gt 128 ] && break
  done
  return 0
}
