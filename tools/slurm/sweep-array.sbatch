#!/bin/bash
# A tetrastereo-sweep experiment as a Slurm job array: each array task runs one
# part of the replicates (--replicate-range), and a job that starts only once
# every part has succeeded merges them into SWEEP_DIR/summary.csv and
# SWEEP_DIR/rows.csv, the same bytes that one run of all replicates writes.
#
#   tools/slurm/sweep-array.sbatch [SBATCH-OPTION...]  check, then submit the parts and the merge
#   tools/slurm/sweep-array.sbatch task N              run the array task N here, with or without Slurm
#   tools/slurm/sweep-array.sbatch merge               check the parts and merge them here
#
# Submit by running this file, not with plain sbatch: the checks come before
# anything is queued. SBATCH-OPTIONs (--partition, --account, --time,
# --cpus-per-task) go to both submissions.
#SBATCH --job-name=tetrastereo
#SBATCH --cpus-per-task=16

# The experiment: change these lines, or set them in the environment.
: "${SWEEP_OPTIONS:=--board 100,100,100 --rng philox}"  # tetrastereo-sweep options, split at spaces
: "${SWEEP_REPLICATES:=100}"                # replicates of the whole experiment
: "${SWEEP_PARTS:=10}"                      # array tasks; each runs SWEEP_REPLICATES / SWEEP_PARTS
: "${SWEEP_REMAINDER:=refuse}"              # or 'last': the last part takes the rest of the division
: "${SWEEP_DIR:=.}"                         # existing folder for part-N.csv, the logs and the merge
: "${TETRASTEREO_SWEEP:=tetrastereo-sweep}" # the program, from PATH or a path
: "${SWEEP_THREADS:=1}"                     # threads of a part run without Slurm (with it:
                                            # --cpus-per-task)

set -euo pipefail

# The script sets these itself: a part that chose its own would not be a part
# of this experiment.
readonly kReservedOptions=(--replicates --replicate-range --threads --quiet --output --summary
                           --summarize --format)

refuse() {
  echo "sweep-array: $*" >&2
  exit 2
}

checkExperiment() {
  [[ $SWEEP_REPLICATES =~ ^[1-9][0-9]*$ ]] ||
    refuse "SWEEP_REPLICATES=$SWEEP_REPLICATES: expected a whole number of at least 1"
  [[ $SWEEP_PARTS =~ ^[1-9][0-9]*$ ]] ||
    refuse "SWEEP_PARTS=$SWEEP_PARTS: expected a whole number of at least 1"
  ((SWEEP_PARTS <= SWEEP_REPLICATES)) ||
    refuse "SWEEP_PARTS=$SWEEP_PARTS is more than SWEEP_REPLICATES=$SWEEP_REPLICATES:" \
           "a part would have no replicate"
  case $SWEEP_REMAINDER in
    refuse)
      ((SWEEP_REPLICATES % SWEEP_PARTS == 0)) ||
        refuse "SWEEP_PARTS=$SWEEP_PARTS does not divide SWEEP_REPLICATES=$SWEEP_REPLICATES" \
               "evenly; choose another number of parts, or set SWEEP_REMAINDER=last to let" \
               "the last part take the rest" ;;
    last) ;;
    *) refuse "SWEEP_REMAINDER=$SWEEP_REMAINDER: expected 'refuse' or 'last'" ;;
  esac
  [[ -d $SWEEP_DIR ]] || refuse "SWEEP_DIR=$SWEEP_DIR: no such folder; make it first"
  [[ -w $SWEEP_DIR ]] || refuse "SWEEP_DIR=$SWEEP_DIR: folder not writable"
  # Split at any white space, new lines included (read stops at the NUL that never comes).
  read -r -d '' -a sweepOptions <<< "$SWEEP_OPTIONS" || true
  local option reserved
  for option in "${sweepOptions[@]}"; do
    for reserved in "${kReservedOptions[@]}"; do
      if [[ $option == "$reserved" || $option == "$reserved="* ]]; then
        refuse "SWEEP_OPTIONS holds $reserved, which this script sets itself" \
               "(the replicates go in SWEEP_REPLICATES)"
      fi
    done
  done
  command -v "$TETRASTEREO_SWEEP" > /dev/null ||
    refuse "TETRASTEREO_SWEEP=$TETRASTEREO_SWEEP: no such program"
}

# Replicates first to end-1 of part $1; the last part ends at the last
# replicate, so it takes the rest of an uneven division.
partRange() {
  local part=$1 perPart=$((SWEEP_REPLICATES / SWEEP_PARTS))
  first=$((part * perPart))
  end=$(((part + 1) * perPart))
  ((part < SWEEP_PARTS - 1)) || end=$SWEEP_REPLICATES
}

partFile() { echo "$SWEEP_DIR/part-$1.csv"; }

submit() {
  [[ ${ENVIRONMENT-} != BATCH ]] ||
    refuse "run this file to submit it, not plain sbatch: its checks must come first"
  checkExperiment
  # The jobs may start in another folder and with another PATH.
  SWEEP_DIR=$(cd "$SWEEP_DIR" && pwd)
  TETRASTEREO_SWEEP=$(command -v "$TETRASTEREO_SWEEP")
  [[ $TETRASTEREO_SWEEP == /* ]] || TETRASTEREO_SWEEP=$PWD/$TETRASTEREO_SWEEP
  export SWEEP_OPTIONS SWEEP_REPLICATES SWEEP_PARTS SWEEP_REMAINDER SWEEP_DIR TETRASTEREO_SWEEP
  local script partsJob mergeJob
  script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
  partsJob=$(sbatch --parsable --array="0-$((SWEEP_PARTS - 1))" --output="$SWEEP_DIR/part-%a.log" \
                    "$@" "$script" task)
  partsJob=${partsJob%%;*}
  # A part that fails cancels the merge instead of leaving it pending for ever.
  if ! mergeJob=$(sbatch --parsable --dependency="afterok:$partsJob" --kill-on-invalid-dep=yes \
                         --output="$SWEEP_DIR/merge.log" "$@" --cpus-per-task=1 "$script" merge); then
    scancel "$partsJob"
    echo "sweep-array: the merge could not be submitted; parts job $partsJob cancelled" >&2
    exit 1
  fi
  mergeJob=${mergeJob%%;*}
  echo "parts: job array $partsJob (logs in $SWEEP_DIR/part-N.log)"
  echo "merge: job $mergeJob, once every part has succeeded (log in $SWEEP_DIR/merge.log)"
}

runPart() {
  checkExperiment
  local part=${1:-${SLURM_ARRAY_TASK_ID-}}
  if ! [[ $part =~ ^[0-9]+$ ]] || ((part >= SWEEP_PARTS)); then
    refuse "task '$part': expected a number from 0 to $((SWEEP_PARTS - 1))"
  fi
  partRange "$part"
  exec "$TETRASTEREO_SWEEP" "${sweepOptions[@]}" --replicates "$SWEEP_REPLICATES" \
    --replicate-range "$first:$end" --threads "${SLURM_CPUS_PER_TASK:-$SWEEP_THREADS}" \
    --quiet --output "$(partFile "$part")"
}

# Prints what is wrong with part file $1 of replicates $2 to $3-1 and fails,
# or prints its header and the number of rows of each replicate.
examinePart() {
  [[ -f $1 ]] || { echo "missing"; return 1; }
  awk -F, -v first="$2" -v end="$3" '
    NR == 1 { header = $0; next }
    !($1 ~ /^[0-9]+$/ && $1 >= first && $1 < end) {
      problem = "row " NR " is of replicate " $1 ", not one of " first " to " end - 1
      exit
    }
    { ++rows[$1] }
    END {
      if (problem == "" && NR == 0) problem = "empty"
      for (r = first; problem == "" && r < end; ++r)
        if (!(r in rows)) problem = "no rows of replicate " r
        else if (rows[r] != rows[first])
          problem = "replicate " r " has " rows[r] " rows, replicate " first " has " rows[first]
      if (problem != "") { print problem; exit 1 }
      print rows[first] " " header
    }' "$1"
}

merge() {
  checkExperiment
  local part file found expected="" expectedFile problems=() parts=()
  for ((part = 0; part < SWEEP_PARTS; ++part)); do
    file=$(partFile "$part")
    partRange "$part"
    parts+=("$file")
    if ! found=$(examinePart "$file" "$first" "$end"); then
      problems+=("$file (replicates $first to $((end - 1))): $found")
    elif [[ -z $expected ]]; then
      expected=$found
      expectedFile=$file
    elif [[ $found != "$expected" ]]; then
      problems+=("$file: other columns or another number of rows per replicate than $expectedFile")
    fi
  done
  if ((${#problems[@]})); then
    echo "sweep-array: refusing to merge $SWEEP_PARTS parts of $SWEEP_REPLICATES replicates:" >&2
    printf '  %s\n' "${problems[@]}" >&2
    exit 1
  fi
  "$TETRASTEREO_SWEEP" --summarize "${parts[@]}" --output "$SWEEP_DIR/summary.csv"
  # The header once, then every part's rows in replicate order; renamed into
  # place when complete, as the program writes its own files.
  local rows=$SWEEP_DIR/.rows.csv.$$
  if ! { head -n 1 "${parts[0]}" && for file in "${parts[@]}"; do tail -n +2 "$file"; done; } \
         > "$rows"; then
    rm -f "$rows"
    echo "sweep-array: could not write $SWEEP_DIR/rows.csv" >&2
    exit 1
  fi
  mv "$rows" "$SWEEP_DIR/rows.csv"
  echo "merged $SWEEP_PARTS parts into $SWEEP_DIR/summary.csv and $SWEEP_DIR/rows.csv"
}

case ${1-} in
  task) runPart "${2-}" ;;
  merge) merge ;;
  *) submit "$@" ;;
esac
