#!/bin/bash
# The lines below are the defaults of the knobs further down (SWEEP_PARTS,
# SWEEP_CPUS, SWEEP_TIME, SWEEP_MEM), for plain sbatch; a test keeps them equal.
#SBATCH --job-name=tetrastereo
#SBATCH --array=0-9
#SBATCH --cpus-per-task=16
#SBATCH --time=4:00:00
#SBATCH --mem=4G
#SBATCH --output=part-%a.log
#
# A tetrastereo-sweep experiment as a Slurm job array: each array task runs one
# part of the replicates (--replicate-range), and a job that starts only once
# every part has succeeded merges them into SWEEP_DIR/summary.csv and
# SWEEP_DIR/rows.csv (each with its metadata, FILE.json), the same bytes that
# one run of all replicates writes.
#
#   tools/slurm/sweep-array.sbatch [SBATCH-OPTION...]  check, then submit the parts and the merge
#   tools/slurm/sweep-array.sbatch --from SWEEP_DIR/sweep-array.config resubmit [SBATCH-OPTION...]
#                                                      submit again only the parts that are
#                                                      missing or incomplete, and a new merge
#   tools/slurm/sweep-array.sbatch task N              run part N here, with or without Slurm
#   tools/slurm/sweep-array.sbatch merge               check the parts and merge them here
#   tools/slurm/sweep-array.sbatch --version           the version of tetrastereo it belongs to
#   sbatch tools/slurm/sweep-array.sbatch              the parts as one plain array job, with the
#                                                      #SBATCH lines above (then run 'merge')
#
# Best submit by running this file: the checks come before anything is queued.
# The submission writes the configuration below to SWEEP_DIR/sweep-array.config,
# which the jobs read, so that they run what was checked whatever sbatch passes
# on of the environment (SBATCH_EXPORT=NONE, say). SBATCH-OPTIONs go to both
# submissions, after the script's own. The configuration is data: each line
# NAME=VALUE, each value checked as the environment's is, and nothing in it is
# run but SWEEP_SETUP, the one setting that is a command.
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
                              # e.g. "module load gcc/12": the only setting that is run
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
                    TETRASTEREO_SWEEP SWEEP_SETUP SWEEP_CPUS SWEEP_TIME SWEEP_MEM
                    SWEEP_PARTITION SWEEP_ACCOUNT SWEEP_THROTTLE SWEEP_MERGE_TIME
                    SWEEP_MERGE_MEM SWEEP_MERGE_PARTITION)
readonly kMostReplicates=2147483647
readonly kMostThreads=4096
# Slurm's longest time limit in minutes short of INFINITE, and the most digits
# of a size.
readonly kMostMinutes=4294967293 kMostSizeDigits=12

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

# The minutes of a Slurm time limit, MINUTES, MINUTES:SECONDS,
# HOURS:MINUTES:SECONDS, DAYS-HOURS, DAYS-HOURS:MINUTES or
# DAYS-HOURS:MINUTES:SECONDS (seconds rounded up), in the variable named $1;
# fails for another form or a limit beyond Slurm's.
timeMinutes() {
  local text=$2 days=0 parts
  if [[ $text =~ ^([0-9]{1,10})-(.*)$ ]]; then
    days=$((10#${BASH_REMATCH[1]}))
    text=${BASH_REMATCH[2]}
    [[ $text =~ ^[0-9]{1,10}(:[0-9]{1,10}){0,2}$ ]] || return 1
    IFS=: read -r -a parts <<< "$text"
    parts+=(0 0)
    printf -v "$1" '%d' $(((days * 24 + 10#${parts[0]}) * 60 + 10#${parts[1]} +
                           (10#${parts[2]} > 0)))
  else
    [[ $text =~ ^[0-9]{1,10}(:[0-9]{1,10}){0,2}$ ]] || return 1
    IFS=: read -r -a parts <<< "$text"
    case ${#parts[@]} in
      1) printf -v "$1" '%d' $((10#${parts[0]})) ;;
      2) printf -v "$1" '%d' $((10#${parts[0]} + (10#${parts[1]} > 0))) ;;
      3) printf -v "$1" '%d' $((10#${parts[0]} * 60 + 10#${parts[1]} + (10#${parts[2]} > 0))) ;;
    esac
  fi
  ((${!1} <= kMostMinutes))
}

checkJobSettings() {
  local kMemory="^[0-9]{1,$kMostSizeDigits}[KMGTkmgt]?\$" kName='^[A-Za-z0-9_.,-]*$' name minutes
  for name in SWEEP_TIME SWEEP_MERGE_TIME; do
    [[ ${!name} == INFINITE || ${!name} == UNLIMITED ]] || timeMinutes minutes "${!name}" ||
      refuse "$name=${!name}: expected a Slurm time limit (MINUTES, HOURS:MINUTES:SECONDS," \
             "DAYS-HOURS:MINUTES, ...) of at most $kMostMinutes minutes"
  done
  for name in SWEEP_MEM SWEEP_MERGE_MEM; do
    [[ ${!name} =~ $kMemory ]] ||
      refuse "$name=${!name}: expected a size such as 4G or 500M, of at most" \
             "$kMostSizeDigits digits"
  done
  for name in SWEEP_PARTITION SWEEP_MERGE_PARTITION SWEEP_ACCOUNT; do
    [[ ${!name} =~ $kName ]] || refuse "$name=${!name}: expected a Slurm partition or account name"
  done
  wholeNumber SWEEP_THROTTLE "$SWEEP_THROTTLE" 0 "$kMostReplicates" ||
    refuse "SWEEP_THROTTLE=$SWEEP_THROTTLE: expected a whole number, 0 for no limit"
}

# A value as one line of the configuration: each backslash doubled and each
# line end written \n, which printf %b reads back and nothing else.
escapedValue() {
  local value=${1//\\/\\\\}
  printf '%s' "${value//$'\n'/\\n}"
}

# Writes the settings the jobs read to $1, whole or not at all.
writeConfiguration() {
  local name temporary
  temporary=$(mktemp "$1.XXXXXX")
  if ! {
    echo "# Written by sweep-array.sbatch for the jobs it submitted; read back by them as data."
    for name in "${kSettings[@]}"; do printf '%s=%s\n' "$name" "$(escapedValue "${!name}")"; done
  } > "$temporary" || ! mv -f "$temporary" "$1"; then
    rm -f "$temporary"
    failed "cannot write $1"
  fi
}

# Reads the settings of a submission from the file $1 as data: lines
# NAME=VALUE, each name one this script writes and given once, each value as
# escapedValue writes it. Nothing of the file is run; the values are checked
# as the environment's are (SWEEP_SETUP, a command by design, runs as the
# submission's did).
readConfiguration() {
  [[ -f $1 && -r $1 ]] || refuse "configuration $1: no such file"
  local line name value read=" "
  while IFS= read -r line || [[ -n $line ]]; do
    [[ $line == '#'* ]] && continue
    name=${line%%=*}
    [[ $line == *=* && " ${kSettings[*]} " == *" $name "* ]] ||
      refuse "configuration $1: unexpected line '$line'"
    [[ $read != *" $name "* ]] || refuse "configuration $1: $name is given twice"
    read+="$name "
    printf -v value '%b' "${line#*=}"
    printf -v "$name" '%s' "$value"
  done < "$1"
  for name in "${kSettings[@]}"; do
    [[ $read == *" $name "* ]] || refuse "configuration $1: no $name"
  done
}

# A folder as a part of sbatch's --output pattern: each % doubled, so that
# Slurm writes it as it is.
outputPattern() { printf '%s' "${1//%/%%}"; }

# Submits the array tasks $1 (a Slurm --array list) and the merge waiting on
# them, with the SBATCH-OPTIONs after it.
submitJobs() {
  local array=$1 config=$SWEEP_DIR/sweep-array.config script partsJob mergeJob tasks merge
  shift
  script=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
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
  local logs
  logs=$(outputPattern "$SWEEP_DIR")
  partsJob=$(sbatch --parsable --array="$array" --output="$logs/part-%a.log" \
                    --chdir="$SWEEP_DIR" "${tasks[@]}" \
                    "$@" "$script" --from "$config" task) ||
    failed "sbatch refused the parts (above); nothing submitted"
  partsJob=${partsJob%%;*}
  # A part that fails cancels the merge instead of leaving it pending for ever.
  # The merge runs the script by a command of its own, which keeps the
  # #SBATCH lines (an array among them) out of its job.
  local command
  command=$(printf '%q ' "$script" --from "$config" merge)
  if ! mergeJob=$(sbatch --parsable --dependency="afterok:$partsJob" --kill-on-invalid-dep=yes \
                         --output="$logs/merge.log" --chdir="$SWEEP_DIR" "${merge[@]}" "$@" \
                         --wrap="exec ${command% }"); then
    scancel "$partsJob"
    failed "the merge could not be submitted; parts job $partsJob cancelled"
  fi
  mergeJob=${mergeJob%%;*}
  echo "parts: job array $partsJob, tasks $array (logs in $SWEEP_DIR/part-N.log)"
  echo "merge: job $mergeJob, once every part has succeeded (log in $SWEEP_DIR/merge.log)"
}

checkArraySize() {
  local most
  most=$(maxArraySize)
  ((SWEEP_PARTS <= most)) ||
    refuse "SWEEP_PARTS=$SWEEP_PARTS is more than this cluster's MaxArraySize=$most allows" \
           "(array tasks 0 to $((most - 1)))"
}

submit() {
  runSetup
  checkExperiment
  checkJobSettings
  checkArraySize
  checkParts
  writeConfiguration "$SWEEP_DIR/sweep-array.config"
  submitJobs "0-$((SWEEP_PARTS - 1))" "$@"
}

# The parts of a submission whose files are missing or incomplete, as a Slurm
# --array list, submitted again with a new merge: one command after tasks
# failed (a node lost, a time limit met). The configuration is the one the
# submission wrote, so the parts are those of the same experiment.
resubmit() {
  runSetup
  checkExperiment
  checkJobSettings
  checkArraySize
  local part again=()
  for ((part = 0; part < SWEEP_PARTS; ++part)); do
    partRange "$part"
    examinePart "$(partFile "$part")" "$first" "$end" > /dev/null || again+=("$part")
  done
  if ((${#again[@]} == 0)); then
    echo "every part of $SWEEP_DIR is complete: nothing to submit again; merge with" \
         "'$(basename "${BASH_SOURCE[0]}") --from $SWEEP_DIR/sweep-array.config merge'"
    return 0
  fi
  local list
  list=$(IFS=,; echo "${again[*]}")
  submitJobs "$list" "$@"
}

# Under plain sbatch, an array task of the #SBATCH lines (or of the --array
# given to sbatch) runs its part with the environment's settings, on the CPUs
# of its allocation; the array must have SWEEP_PARTS tasks.
runPlainTask() {
  [[ -n ${SLURM_ARRAY_TASK_ID-} ]] ||
    refuse "under plain sbatch, expected an array job (--array=0-$((SWEEP_PARTS - 1)))"
  [[ -z ${SLURM_ARRAY_TASK_COUNT-} || ${SLURM_ARRAY_TASK_COUNT} == "$SWEEP_PARTS" ]] ||
    refuse "the array has $SLURM_ARRAY_TASK_COUNT tasks, but SWEEP_PARTS=$SWEEP_PARTS" \
           "(sbatch --array=0-$((SWEEP_PARTS - 1)))"
  SWEEP_CPUS=${SLURM_CPUS_PER_TASK:-$SWEEP_CPUS}
  runPart "$SLURM_ARRAY_TASK_ID" SWEEP_CPUS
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
readonly kMerged=(summary.csv.json summary.csv rows.csv.json rows.csv)

# The members of the metadata file $1 named by the other arguments, each a
# member of the program's pretty-printed JSON (its lines from "  \"NAME\": "
# to the next member's), as they are.
metadataMembers() {
  local file=$1
  shift
  awk -v names=" $* " '
    /^  "/ { name = $1; gsub(/[":]/, "", name); keep = index(names, " " name " ") > 0 }
    /^}/ { keep = 0 }
    keep' "$file"
}

# The metadata of the merged rows $1: the program, version, experiment,
# defaults and columns of the first part's, the replicates of them all, the
# parts merged, and the merged file's size and SHA-256, which the readers
# check (read_results, --summarize).
writeRowsMetadata() {
  local rows=$1 first=$SWEEP_DIR/part-0.csv.json part parts=""
  [[ -f $first ]] || failed "$first: no metadata of the first part; nothing merged"
  for ((part = 0; part < SWEEP_PARTS; ++part)); do
    parts+="${parts:+, }\"part-$part.csv\""
  done
  local bytes sha256
  bytes=$(wc -c < "$rows")
  sha256=$(sha256sum < "$rows")
  {
    echo "{"
    metadataMembers "$first" program version revision
    echo '  "content": "rows",'
    echo '  "merged_by": "sweep-array.sbatch",'
    echo "  \"parts\": [$parts],"
    metadataMembers "$first" experiment defaults
    echo "  \"replicates\": $SWEEP_REPLICATES,"
    echo "  \"replicate_range\": [0, $SWEEP_REPLICATES],"
    echo "  \"replicates_held\": [[0, $SWEEP_REPLICATES]],"
    metadataMembers "$first" columns
    echo "  \"bytes\": $bytes,"
    echo "  \"sha256\": \"${sha256%% *}\""
    echo "}"
  } > "$rows.json" && sync -- "$rows.json"
}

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
         > "$merging/rows.csv" || ! sync -- "$merging/rows.csv" ||
     ! writeRowsMetadata "$merging/rows.csv"; then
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
  echo "merged $SWEEP_PARTS parts into $SWEEP_DIR/summary.csv and $SWEEP_DIR/rows.csv, each" \
       "with its metadata"
}

# The jobs read the submission's configuration, not the environment.
if [[ ${1-} == --from ]]; then
  readConfiguration "${2-}"
  checkJobSettings
  case ${3-} in
    task) runPart "${SLURM_ARRAY_TASK_ID-}" SWEEP_CPUS ;;
    merge) merge ;;
    resubmit) shift 3; resubmit "$@" ;;
    *) refuse "--from CONFIG: expected 'task', 'merge' or 'resubmit', not '${3-}'" ;;
  esac
  exit
fi

case ${1-} in
  --version)
    lists=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../CMakeLists.txt
    echo "sweep-array.sbatch (tetrastereo)" \
      "$(sed -n 's/^project(tetrastereo VERSION \([0-9.]*\).*/\1/p' "$lists" 2> /dev/null |
         grep . || echo unknown)" ;;
  task) runPart "${2-}" SWEEP_THREADS ;;
  merge) merge ;;
  *)
    if [[ ${ENVIRONMENT-} == BATCH ]]; then
      runPlainTask
    else
      submit "$@"
    fi ;;
esac
