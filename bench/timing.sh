# Sourced by the timing scripts: runs taken in turn, round after round, and
# their wall times.
declare -A times

# Runs COMMAND and adds its wall time in seconds to times[KEY].
# usage: time_run KEY COMMAND...
time_run() {
  local key=$1 t0 t1
  shift
  t0=$(date +%s.%N)
  "$@"
  t1=$(date +%s.%N)
  times[$key]+="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }') "
}

# ROUNDS rounds of RUN NAME for each NAME. The order turns each round, so
# that none always follows the same one.
# usage: in_turn ROUNDS RUN NAME...
in_turn() {
  local rounds=$1 run=$2 round k
  shift 2
  local names=("$@")
  for round in $(seq "$rounds"); do
    for k in $(seq 0 $((${#names[@]} - 1))); do
      "$run" "${names[$(((k + round) % ${#names[@]}))]}"
    done
  done
}

# One JSON object: the run's NAME, its FRAMES, and times[KEY], round by round.
# usage: print_times NAME FRAMES KEY
print_times() {
  printf '{"name": "%s", "frames": %s, "seconds": [%s]}\n' "$1" "$2" "$(echo ${times[$3]} | tr ' ' ',')"
}
