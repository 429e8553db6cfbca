#!/bin/bash
# A tetrastereo-sweep experiment as a Slurm job array: each array task runs one
# part of the replicates (--replicate-range), and a job that starts only once
# every part has succeeded merges them into SWEEP_DIR/summary.csv and
# SWEEP_DIR/rows.csv, the same bytes that one run of all replicates writes.
#
#   tools/slurm/sweep-array.sbatch [SBATCH-OPTION...]  check, then submit the parts and the merge
#   tools/slurm/sweep-array.sbatch task N              run part N here, with or without Slurm
#   tools/slurm/sweep-array.sbatch merge               check the parts and merge them here
#
# Submit by running this file, not with plain sbatch: the checks come before
# anything is queued. The submission writes the configuration below to
# SWEEP_DIR/sweep-array.config, which the jobs read, so that they run what was
# checked whatever sbatch passes on of the environment (SBATCH_EXPORT=NONE,
# say). SBATCH-OPTIONs go to both submissions, after the script's own.
#
# Exit status: 0 when submitted (or the part or the merge is complete); 1 when
# something failed after the start (sbatch refused a job, a part or the merge
# failed, a part is missing or incomplete); 2 for a bad configuration, refused
# before anything is submitted or written.

# The experiment: change these lines, or set them in the environment.
: "${SWEEP_OPTIONS:=--board 100,100,100 --rng philox}"  # tetrastereo-sweep options, split at spaces
: "${SWEEP_REPLICATES:=100}"  # replicates of the whole experiment
: "${SWEEP_PARTS:=10}"        # array tasks; each runs SWEEP_REPLICATES / SWEEP_PARTS
: "${SWEEP_REMAINDER:=refuse}" # or 'last': the last part takes the rest of the division
: "${SWEEP_DIR:=.}"           # existing folder for part-N.csv, the logs and the merge
: "${TETRASTEREO_SWEEP:=}"    # the program, a path or a name on PATH; empty: this checkout's
                              # build/release/tetrastereo-sweep, else tetrastereo-sweep on PATH
: "${SWEEP_SETUP:=}"          # shell command run before the check, each part and the merge,
                              # e.g. "module load gcc/12"
: "${SWEEP_THREADS:=1}"       # threads of a part run here with 'task N'
# What each array task asks of the cluster.
: "${SWEEP_CPUS:=16}"         # --cpus-per-task, and so --threads of each part
: "${SWEEP_TIME:=4:00:00}"    # --time
: "${SWEEP_MEM:=4G}"          # --mem
: "${SWEEP_PARTITION:=}"      # --partition; empty: the cluster's default
: "${SWEEP_ACCOUNT:=}"        # --account of both jobs; empty: the user's default
: "${SWEEP_THROTTLE:=0}"      # at most this many tasks at once (--array=...%N); 0: no limit
# What the merge, seconds of work on one core, asks of the cluster.
: "${SWEEP_MERGE_TIME:=0:30:00}"
: "${SWEEP_MERGE_MEM:=1G}"
: "${SWEEP_MERGE_PARTITION:=$SWEEP_PARTITION}"

set -euo pipefail

# The script sets these itself: a part that chose its own would not be a part
# of this experiment, or would write where another part writes; the others ask
# the program for something else than a run.
readonly kReservedOptions=(--replicates --replicate-range --threads --quiet --output --summary
                           --summarize --format --metadata --sections --vtk --check
                           --help -h --version)
# What the configuration file holds, and what the jobs read back from it.
readonly kSettings=(SWEEP_OPTIONS SWEEP_REPLICATES SWEEP_PARTS SWEEP_REMAINDER SWEEP_DIR
                    TETRASTEREO_SWEEP SWEEP_SETUP SWEEP_CPUS)
readonly kMostReplicates=2147483647
readonly kMostThreads=4096

refuse() {
  echo "sweep-array: $*" >&2
  exit 2
}

failed() {
  echo "sweep-array: $*" >&2
  exit 1
}

# Sets the variable named $1 to the decimal whole number $2 (leading zeros
# allowed, so that 08 is 8) when it lies within $3 and $4; fails otherwise,
# before any arithmetic could wrap or read it as octal.
wholeNumber() {
  [[ $2 =~ ^0*([0-9]{1,10})$ ]] || return 1
  local value=$((10#${BASH_REMATCH[1]}))
  ((value >= $3 && value <= $4)) || return 1
  printf -v "$1" '%d' "$value"
}

# The user's set-up command, in this shell so that what it sets holds for the
# program; its own scripts need not run under set -eu.
runSetup() {
  [[ -n $SWEEP_SETUP ]] || return 0
  set +eu
  eval "$SWEEP_SETUP"
  local status=$?
  set -eu
  ((status == 0)) || failed "SWEEP_SETUP '$SWEEP_SETUP' failed with status $status"
}

defaultProgram() {
  local built
  built=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/release/tetrastereo-sweep
  if [[ -x $built ]]; then echo "$built"; else echo tetrastereo-sweep; fi
}

checkExperiment() {
  wholeNumber SWEEP_REPLICATES "$SWEEP_REPLICATES" 1 "$kMostReplicates" ||
    refuse "SWEEP_REPLICATES=$SWEEP_REPLICATES: expected a whole number from 1 to $kMostReplicates"
  wholeNumber SWEEP_PARTS "$SWEEP_PARTS" 1 "$kMostReplicates" ||
    refuse "SWEEP_PARTS=$SWEEP_PARTS: expected a whole number from 1 to $kMostReplicates"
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
  wholeNumber SWEEP_CPUS "$SWEEP_CPUS" 1 "$kMostThreads" ||
    refuse "SWEEP_CPUS=$SWEEP_CPUS: expected a whole number from 1 to $kMostThreads"
  [[ -d $SWEEP_DIR ]] || refuse "SWEEP_DIR=$SWEEP_DIR: no such folder; make it first"
  [[ -w $SWEEP_DIR ]] || refuse "SWEEP_DIR=$SWEEP_DIR: folder not writable"
  # The jobs may start in another folder.
  SWEEP_DIR=$(cd "$SWEEP_DIR" && pwd)
  # Split at any white space, new lines included (read stops at the NUL that never comes).
  read -r -d '' -a sweepOptions <<< "$SWEEP_OPTIONS" || true
  local option reserved
  for option in "${sweepOptions[@]}"; do
    for reserved in "${kReservedOptions[@]}"; do
      if [[ $option == "$reserved" || $option == "$reserved="* ]]; then
        refuse "SWEEP_OPTIONS holds $reserved, which this script sets itself or refuses" \
               "(the replicates go in SWEEP_REPLICATES; each part writes SWEEP_DIR/part-N.csv)"
      fi
    done
  done
  [[ -n $TETRASTEREO_SWEEP ]] || TETRASTEREO_SWEEP=$(defaultProgram)
  local program
  program=$(command -v "$TETRASTEREO_SWEEP") ||
    refuse "TETRASTEREO_SWEEP=$TETRASTEREO_SWEEP: no such program"
  [[ $program == /* ]] || program=$PWD/$program
  TETRASTEREO_SWEEP=$program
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

# The command line of part $1 on $2 threads, in the array partCommand.
partCommand() {
  partRange "$1"
  partCommand=("$TETRASTEREO_SWEEP" "${sweepOptions[@]}" --replicates "$SWEEP_REPLICATES"
               --replicate-range "$first:$end" --threads "$2" --quiet --output "$(partFile "$1")")
}

# The program's own check of the options and the targets, of the first and
# the last part (the only ones whose ranges differ in length).
checkParts() {
  local part
  for part in 0 $((SWEEP_PARTS - 1)); do
    partCommand "$part" "$SWEEP_CPUS"
    "${partCommand[@]}" --check ||
      refuse "SWEEP_OPTIONS='$SWEEP_OPTIONS': refused by $TETRASTEREO_SWEEP --check (above);" \
             "nothing submitted"
  done
}

# The largest array the cluster takes, from its configuration.
maxArraySize() {
  local config size
  config=$(scontrol show config 2> /dev/null) ||
    failed "cannot read the cluster's configuration (scontrol show config); nothing submitted"
  size=$(awk -F' *= *' '$1 == "MaxArraySize" { print $2 }' <<< "$config")
  [[ $size =~ ^[0-9]+$ ]] ||
    failed "scontrol show config gives no MaxArraySize; nothing submitted"
  echo "$size"
}

checkJobSettings() {
  local kTime='^(INFINITE|UNLIMITED|([0-9]+-)?[0-9]+(:[0-9]+){0,2})$'
  local kMemory='^[0-9]+[KMGTkmgt]?$' kName='^[A-Za-z0-9_.,-]*$' name
  for name in SWEEP_TIME SWEEP_MERGE_TIME; do
    [[ ${!name} =~ $kTime ]] ||
      refuse "$name=${!name}: expected a Slurm time limit (MINUTES, HOURS:MINUTES:SECONDS," \
             "DAYS-HOURS:MINUTES, ...)"
  done
  for name in SWEEP_MEM SWEEP_MERGE_MEM; do
    [[ ${!name} =~ $kMemory ]] || refuse "$name=${!name}: expected a size such as 4G or 500M"
  done
  for name in SWEEP_PARTITION SWEEP_MERGE_PARTITION SWEEP_ACCOUNT; do
    [[ ${!name} =~ $kName ]] || refuse "$name=${!name}: expected a Slurm partition or account name"
  done
  wholeNumber SWEEP_THROTTLE "$SWEEP_THROTTLE" 0 "$kMostReplicates" ||
    refuse "SWEEP_THROTTLE=$SWEEP_THROTTLE: expected a whole number, 0 for no limit"
}

# Writes the settings the jobs read to $1, whole or not at all.
writeConfiguration() {
  local name temporary
  temporary=$(mktemp "$1.XXXXXX")
  if ! {
    echo "# Written by sweep-array.sbatch for the jobs it submitted; read back by them."
    for name in "${kSettings[@]}"; do printf '%s=%q\n' "$name" "${!name}"; done
  } > "$temporary" || ! mv -f "$temporary" "$1"; then
    rm -f "$temporary"
    failed "cannot write $1"
  fi
}

# Reads the settings of a submission from the file $1: lines NAME=VALUE of
# the names this script writes, each VALUE quoted as printf %q quotes it.
readConfiguration() {
  [[ -f $1 && -r $1 ]] || refuse "configuration $1: no such file"
  local line name
  while IFS= read -r line; do
    [[ $line == '#'* ]] && continue
    name=${line%%=*}
    [[ " ${kSettings[*]} " == *" $name "* ]] || refuse "configuration $1: unexpected line '$line'"
  done < "$1"
  # shellcheck source=/dev/null # written by writeConfiguration
  source "$1"
}

submit() {
  [[ ${ENVIRONMENT-} != BATCH ]] ||
    refuse "run this file to submit it, not plain sbatch: its checks must come first"
  runSetup
  checkExperiment
  checkJobSettings
  local most
  most=$(maxArraySize)
  ((SWEEP_PARTS <= most)) ||
    refuse "SWEEP_PARTS=$SWEEP_PARTS is more than this cluster's MaxArraySize=$most allows" \
           "(array tasks 0 to $((most - 1)))"
  checkParts
  local config=$SWEEP_DIR/sweep-array.config script partsJob mergeJob
  writeConfiguration "$config"
  script=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
  local array="0-$((SWEEP_PARTS - 1))" tasks merge
  ((SWEEP_THROTTLE == 0)) || array+="%$SWEEP_THROTTLE"
  tasks=(--job-name=tetrastereo --cpus-per-task="$SWEEP_CPUS" --time="$SWEEP_TIME"
         --mem="$SWEEP_MEM")
  merge=(--job-name=tetrastereo-merge --cpus-per-task=1 --time="$SWEEP_MERGE_TIME"
         --mem="$SWEEP_MERGE_MEM")
  [[ -z $SWEEP_PARTITION ]] || tasks+=(--partition="$SWEEP_PARTITION")
  [[ -z $SWEEP_MERGE_PARTITION ]] || merge+=(--partition="$SWEEP_MERGE_PARTITION")
  if [[ -n $SWEEP_ACCOUNT ]]; then
    tasks+=(--account="$SWEEP_ACCOUNT")
    merge+=(--account="$SWEEP_ACCOUNT")
  fi
  partsJob=$(sbatch --parsable --array="$array" --output="$SWEEP_DIR/part-%a.log" \
                    --chdir="$SWEEP_DIR" "${tasks[@]}" \
                    "$@" "$script" --from "$config" task) ||
    failed "sbatch refused the parts (above); nothing submitted"
  partsJob=${partsJob%%;*}
  # A part that fails cancels the merge instead of leaving it pending for ever.
  if ! mergeJob=$(sbatch --parsable --dependency="afterok:$partsJob" --kill-on-invalid-dep=yes \
                         --output="$SWEEP_DIR/merge.log" --chdir="$SWEEP_DIR" "${merge[@]}" "$@" \
                         "$script" --from "$config" merge); then
    scancel "$partsJob"
    failed "the merge could not be submitted; parts job $partsJob cancelled"
  fi
  mergeJob=${mergeJob%%;*}
  echo "parts: job array $partsJob (logs in $SWEEP_DIR/part-N.log)"
  echo "merge: job $mergeJob, once every part has succeeded (log in $SWEEP_DIR/merge.log)"
}

# Part $1 on the threads of the setting named $2.
runPart() {
  runSetup
  checkExperiment
  local part threads
  wholeNumber part "$1" 0 $((SWEEP_PARTS - 1)) ||
    refuse "task '$1': expected a number from 0 to $((SWEEP_PARTS - 1))"
  wholeNumber threads "${!2}" 0 "$kMostThreads" ||
    refuse "$2=${!2}: expected a whole number from 0 to $kMostThreads"
  partCommand "$part" "$threads"
  exec "${partCommand[@]}"
}

# Prints what is wrong with part file $1 of replicates $2 to $3-1 and fails,
# or prints its header and the number of rows of each replicate.
examinePart() {
  [[ -f $1 ]] || { echo "missing"; return 1; }
  [[ ! -s $1 || $(tail -c 1 "$1" | wc -l) == 1 ]] ||
    { echo "cut short: its last line has no line end"; return 1; }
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

# The merged files, in the order the commit removes the old ones; it renames
# the new ones in the other way round, so that a summary never stands beside
# rows it was not made from.
readonly kMerged=(summary.csv.json summary.csv rows.csv)

merge() {
  runSetup
  checkExperiment
  local part file found expected="" expectedFile problems=() parts=() name
  for name in "${kMerged[@]}"; do
    [[ ! -e $SWEEP_DIR/$name || -f $SWEEP_DIR/$name ]] ||
      refuse "$SWEEP_DIR/$name: exists and is not a regular file"
  done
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
  # The new files are made in a folder of their own beside the old ones, which
  # stay as they are until all the new ones are complete; a signal before then
  # removes the folder.
  merging=$(mktemp -d "$SWEEP_DIR/.merge-XXXXXX")
  trap 'rm -rf "$merging"' EXIT
  trap 'failed "stopped by a signal; nothing merged, the earlier files stay as they were"' \
    INT TERM HUP
  (cd "$merging" && "$TETRASTEREO_SWEEP" --summarize "${parts[@]}" --output summary.csv) ||
    failed "the summary of the parts could not be made (above); nothing merged"
  if ! { head -n 1 "${parts[0]}" && for file in "${parts[@]}"; do tail -n +2 "$file"; done; } \
         > "$merging/rows.csv" || ! sync -- "$merging/rows.csv"; then
    failed "could not write the merged rows; nothing merged"
  fi
  # The exchange, with the signals that scancel, a time limit or Ctrl-C send
  # held off (and so ignored by the renames too): the old set, then the new.
  trap '' INT TERM HUP
  for name in "${kMerged[@]}"; do rm -f -- "$SWEEP_DIR/$name"; done
  for ((part = ${#kMerged[@]} - 1; part >= 0; --part)); do
    name=${kMerged[part]}
    [[ ! -e $merging/$name ]] || mv -T -- "$merging/$name" "$SWEEP_DIR/$name" ||
      failed "could not rename the merged $name into $SWEEP_DIR"
  done
  sync -- "$SWEEP_DIR"
  trap - INT TERM HUP
  echo "merged $SWEEP_PARTS parts into $SWEEP_DIR/summary.csv and $SWEEP_DIR/rows.csv"
}

# The jobs read the submission's configuration, not the environment.
if [[ ${1-} == --from ]]; then
  readConfiguration "${2-}"
  case ${3-} in
    task) runPart "${SLURM_ARRAY_TASK_ID-}" SWEEP_CPUS ;;
    merge) merge ;;
    *) refuse "--from CONFIG: expected 'task' or 'merge', not '${3-}'" ;;
  esac
  exit
fi

case ${1-} in
  task) runPart "${2-}" SWEEP_THREADS ;;
  merge) merge ;;
  *) submit "$@" ;;
esac
