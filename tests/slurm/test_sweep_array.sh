#!/bin/bash
# Tests of tools/slurm/sweep-array.sbatch.
#
#   test_sweep_array.sh input   --script SCRIPT --sweep PROGRAM
#   test_sweep_array.sh cluster --script SCRIPT --sweep PROGRAM
#   test_sweep_array.sh cleanup --script SCRIPT --sweep PROGRAM
#   test_sweep_array.sh snakemake --script SCRIPT --sweep PROGRAM [--source CHECKOUT]
#
# input: the refusals before anything is submitted (with an sbatch and a
# scontrol that only record or answer), the two submissions, the jobs run from
# their configuration alone, parts run without Slurm merged into the bytes of
# one run, and merges that fail or are stopped. cluster: starts a one-node
# Slurm cluster of its own (munged, slurmctld, slurmd in a temporary folder, on
# free ports) whose partition limits time and memory, submits the script there
# as a throwaway ordinary user with SBATCH_EXPORT=NONE, compares the merged
# files with one run of the whole experiment, and stops the daemons by their
# process ids and removes the user on every path. cleanup: the cluster test
# made to fail halfway leaves no daemon and no user behind. snakemake: the
# workflow of tools/snakemake run here (on the cluster, with its Slurm
# profile, the cluster test runs it too).
# Exit status 0 on pass, 1 on a failed check, 77 where the cluster cannot run.

set -uo pipefail

readonly kSkip=77
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

skip() {
  echo "SKIP: $*"
  exit "$kSkip"
}

finish() {
  if ((failures)); then
    echo "$failures checks failed"
    exit 1
  fi
  echo "all checks passed"
}

# The environment the script reads, all set or unset, so that none leaks in from the caller.
experiment() {
  local dir=$1 replicates=$2 parts=$3 remainder=$4 options=$5
  unset "${!SWEEP_@}"
  export SWEEP_DIR=$dir SWEEP_REPLICATES=$replicates SWEEP_PARTS=$parts
  export SWEEP_REMAINDER=$remainder SWEEP_OPTIONS=$options TETRASTEREO_SWEEP=$sweep
}

# The files one run of all replicates writes, beside those of the parts.
checkMerged() {
  local name=$1 dir=$2 file
  mkdir -p "$dir/single"
  # shellcheck disable=SC2086 # the options are words, as the script splits them
  "$sweep" $SWEEP_OPTIONS --replicates "$SWEEP_REPLICATES" --quiet \
    --output "$dir/single/rows.csv" --summary "$dir/single/summary.csv" ||
    { fail "$name: the single run failed"; return; }
  for file in rows.csv summary.csv; do
    cmp "$dir/single/$file" "$dir/$file" ||
      fail "$name: merged $file differs from the single run's"
  done
  checkRowsMetadata "$name" "$dir"
}

# The merged rows' metadata describes them as a reader checks it: their size,
# SHA-256 and header, all the replicates, the experiment of the parts.
checkRowsMetadata() {
  python3 - "$2" <<'EOF' || fail "$1: rows.csv.json does not describe rows.csv"
import hashlib, json, sys
folder = sys.argv[1]
data = open(f"{folder}/rows.csv", "rb").read()
metadata = json.load(open(f"{folder}/rows.csv.json"))
part = json.load(open(f"{folder}/part-0.csv.json"))
header = data.partition(b"\n")[0].decode().split(",")
assert metadata["program"] == "tetrastereo-sweep" and metadata["content"] == "rows"
assert metadata["bytes"] == len(data) and metadata["sha256"] == hashlib.sha256(data).hexdigest()
assert [column["name"] for column in metadata["columns"]] == header
assert metadata["experiment"] == part["experiment"]
assert metadata["replicates_held"] == [[0, part["replicates"]]]
EOF
}

readonly kOptions="--board 10,10,10 --para 1:4:1 --intensities 0,0.5"

# A command on PATH that first runs $2 (a line of shell), then the real
# command $1.
wrapCommand() {
  local real
  real=$(command -v "$1")
  printf '#!/bin/bash\n%s\nexec %q "$@"\n' "$2" "$real" > "$work/bin/$1"
  chmod +x "$work/bin/$1"
}

testInput() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/bin" "$work/out"
  # Records every submission and answers as sbatch --parsable does.
  cat > "$work/bin/sbatch" <<EOF
#!/bin/bash
echo "\$*" >> "$work/submissions"
echo \$((\$(wc -l < "$work/submissions") + 40))
EOF
  # A cluster whose arrays have at most 4 tasks.
  cat > "$work/bin/scontrol" <<EOF
#!/bin/bash
[[ \$* == "show config" ]] || exit 1
printf '%s\n' "Configuration data as of now" "MaxArraySize            = 4" "MaxJobCount = 10000"
EOF
  chmod +x "$work/bin/sbatch" "$work/bin/scontrol"
  PATH=$work/bin:$PATH

  # Each case: replicates, parts, remainder, options, folder, program, the
  # script's arguments, and a word of the refusal; every one ends with status 2,
  # nothing submitted and nothing written.
  local cases=(
    "7|3|refuse|$kOptions|out|$sweep||does not divide SWEEP_REPLICATES=7 evenly"
    "8|3|refuse|$kOptions|out|$sweep||set SWEEP_REMAINDER=last"
    "7|3|some|$kOptions|out|$sweep||SWEEP_REMAINDER=some: expected 'refuse' or 'last'"
    "6|3|refuse|$kOptions|missing|$sweep||SWEEP_DIR=$work/missing: no such folder"
    "6|3|refuse|$kOptions|out/part-0.csv|$sweep||no such folder"
    "6|0|refuse|$kOptions|out|$sweep||SWEEP_PARTS=0: expected a whole number"
    "6|x|refuse|$kOptions|out|$sweep||SWEEP_PARTS=x: expected a whole number"
    "6|18446744073709551617|last|$kOptions|out|$sweep||SWEEP_PARTS=18446744073709551617: expected"
    "6|-3|last|$kOptions|out|$sweep||SWEEP_PARTS=-3: expected"
    "-6|3|refuse|$kOptions|out|$sweep||SWEEP_REPLICATES=-6: expected a whole number"
    "2147483648|1|refuse|$kOptions|out|$sweep||SWEEP_REPLICATES=2147483648: expected"
    "2|3|last|$kOptions|out|$sweep||SWEEP_PARTS=3 is more than SWEEP_REPLICATES=2"
    "10|5|refuse|$kOptions|out|$sweep||SWEEP_PARTS=5 is more than this cluster's MaxArraySize=4"
    "6|3|refuse|$kOptions --replicates 6|out|$sweep||holds --replicates"
    "6|3|refuse|--output=rows.csv|out|$sweep||holds --output"
    "6|3|refuse|--threads 2|out|$sweep||holds --threads"
    "6|3|refuse|$kOptions --metadata m.json|out|$sweep||holds --metadata"
    "6|3|refuse|$kOptions --sections s|out|$sweep||holds --sections"
    "6|3|refuse|$kOptions --vtk=v|out|$sweep||holds --vtk"
    "6|3|refuse|$kOptions --help|out|$sweep||holds --help"
    "6|3|refuse|--board 0,0,0|out|$sweep||--board 0,0,0: expected"
    "6|3|refuse|--board 100000,100000,100000|out|$sweep||fits in"
    "6|3|refuse|$kOptions --no-such-option|out|$sweep||--no-such-option"
    "6|3|refuse|$kOptions --vtk-steps 1|out|$sweep||--vtk-steps"
    "6|3|refuse|$kOptions|out|$work/no-program||TETRASTEREO_SWEEP=$work/no-program: no such program"
    "6|3|refuse|$kOptions|out|$sweep|task 3|task '3': expected a number from 0 to 2"
    "6|3|refuse|$kOptions|out|$sweep|task 08|task '08': expected a number from 0 to 2"
    "6|3|refuse|$kOptions|out|$sweep|task 1x|task '1x': expected a number from 0 to 2"
    "6|3|refuse|$kOptions|out|$sweep|task|task '': expected a number from 0 to 2"
  )
  local entry replicates parts remainder options dir program arguments message output status
  for entry in "${cases[@]}"; do
    IFS='|' read -r replicates parts remainder options dir program arguments message <<< "$entry"
    rm -f "$work/submissions"
    experiment "$work/$dir" "$replicates" "$parts" "$remainder" "$options"
    TETRASTEREO_SWEEP=$program
    # shellcheck disable=SC2086 # the arguments are words
    output=$("$script" $arguments 2>&1)
    status=$?
    [[ $status == 2 ]] || fail "$entry: exit status $status, expected 2"
    [[ $output == *"$message"* ]] || fail "$entry: said '$output'"
    [[ ! -e $work/submissions ]] || fail "$entry: submitted $(cat "$work/submissions")"
    [[ -z $(ls -A "$work/out") ]] || fail "$entry: left $(ls -A "$work/out")"
  done

  # The settings of the jobs, each refused before anything is submitted.
  local setting
  for setting in SWEEP_TIME=4h SWEEP_MERGE_TIME=soon SWEEP_MEM=lots SWEEP_MERGE_MEM=-1G \
                 "SWEEP_PARTITION=a b" "SWEEP_ACCOUNT=x;y" SWEEP_THROTTLE=-1 SWEEP_CPUS=0 \
                 SWEEP_TIME=99999999999999999999 SWEEP_TIME=4294967294 SWEEP_TIME=2982617-0 \
                 SWEEP_TIME=1-2-3 SWEEP_TIME=1:2:3:4 SWEEP_MEM=99999999999999999999G \
                 "SWEEP_CPUS=16; touch $work/touched"; do
    rm -f "$work/submissions"
    experiment "$work/out" 6 3 refuse "$kOptions"
    output=$(env "$setting" "$script" 2>&1)
    status=$?
    [[ $status == 2 && $output == *"${setting%%=*}="* ]] ||
      fail "$setting: status $status, said '$output'"
    [[ ! -e $work/submissions ]] || fail "$setting: submitted $(cat "$work/submissions")"
  done

  [[ ! -e $work/touched ]] || fail "a setting ran as a command"
  # Every form of a Slurm time limit within its range is taken.
  for setting in 30 10:00 4:00:00 1-0 1-12 1-2:30 1-2:30:00 4294967293 INFINITE UNLIMITED; do
    rm -f "$work/submissions"
    experiment "$work/out" 6 3 refuse "$kOptions"
    SWEEP_TIME=$setting "$script" > /dev/null 2>&1 || fail "SWEEP_TIME=$setting refused"
    rm -f "$work/out/sweep-array.config"
  done

  # The #SBATCH lines carry the knobs' defaults, for plain sbatch.
  local defaults
  defaults=$(env -i bash -c "$(grep '^: "${SWEEP_' "$script")
    echo \"--array=0-\$((SWEEP_PARTS - 1)) --cpus-per-task=\$SWEEP_CPUS --time=\$SWEEP_TIME --mem=\$SWEEP_MEM\"")
  [[ $(grep -E '^#SBATCH --(array|cpus-per-task|time|mem)=' "$script" | cut -d' ' -f2 |
       paste -sd' ') == "$defaults" ]] ||
    fail "the #SBATCH lines are not the defaults $defaults: $(grep '^#SBATCH' "$script")"
  # Under plain sbatch each array task runs its part on its allocation's CPUs,
  # where the array has as many tasks as there are parts.
  rm -f "$work/submissions"
  experiment "$work/out" 6 3 refuse "$kOptions"
  output=$(ENVIRONMENT=BATCH SLURM_JOB_ID=7 "$script" 2>&1)
  [[ $? == 2 && $output == *"expected an array job"* ]] || fail "a plain batch job: '$output'"
  output=$(ENVIRONMENT=BATCH SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_TASK_COUNT=4 "$script" 2>&1)
  [[ $? == 2 && $output == *"the array has 4 tasks, but SWEEP_PARTS=3"* ]] ||
    fail "an array of another size: '$output'"
  [[ -z $(ls -A "$work/out") ]] || fail "a refused plain task left $(ls -A "$work/out")"
  ENVIRONMENT=BATCH SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_TASK_COUNT=3 SLURM_CPUS_PER_TASK=2 \
    "$script" || fail "a plain array task failed"
  grep -q '"replicate_range": \[2, 4\]' "$work/out/part-1.csv.json" &&
    grep -q '"threads": [12],' "$work/out/part-1.csv.json" ||
    fail "the plain task did not run the part numbered 1 on 2 threads: $(cat "$work/out/part-1.csv.json")"
  [[ ! -e $work/submissions ]] || fail "a plain array task submitted $(cat "$work/submissions")"
  rm "$work"/out/part-1.csv*

  # A folder whose name holds % reaches Slurm's --output pattern escaped.
  mkdir "$work/100%x"
  rm -f "$work/submissions"
  experiment "$work/100%x" 6 3 refuse "$kOptions"
  "$script" > /dev/null || fail "submission into a folder with % refused"
  [[ $(head -n 1 "$work/submissions") == *" --output=$work/100%%x/part-%a.log --chdir=$work/100%x "* &&
     $(tail -n 1 "$work/submissions") == *" --output=$work/100%%x/merge.log --chdir=$work/100%x "* ]] ||
    fail "a folder with %: $(cat "$work/submissions")"
  rm -r "$work/100%x" "$work/submissions"

  # The two submissions: the array of parts, then the merge waiting on it, each
  # with its time, memory and partition, the folder made absolute and the
  # configuration in a file that the jobs read.
  experiment "$work/out" 7 3 last "$kOptions"
  local config=$work/out/sweep-array.config
  (cd "$work" && SWEEP_DIR=out SWEEP_PARTITION=compute SWEEP_MERGE_PARTITION=short \
     SWEEP_ACCOUNT=lab SWEEP_THROTTLE=2 SWEEP_CPUS=4 SWEEP_TIME=1:00:00 SWEEP_MEM=2G \
     SWEEP_MERGE_TIME=5 SWEEP_MERGE_MEM=500M "$script" --qos=normal > "$work/submit.out") ||
    fail "submission refused"
  local parts="--parsable --array=0-2%2 --output=$work/out/part-%a.log --chdir=$work/out"
  parts+=" --job-name=tetrastereo"
  parts+=" --cpus-per-task=4 --time=1:00:00 --mem=2G --partition=compute --account=lab"
  parts+=" --qos=normal $script --from $config task"
  local merge="--parsable --dependency=afterok:41 --kill-on-invalid-dep=yes"
  merge+=" --output=$work/out/merge.log --chdir=$work/out --job-name=tetrastereo-merge"
  merge+=" --cpus-per-task=1 --time=5 --mem=500M --partition=short --account=lab --qos=normal"
  merge+=" --wrap=exec $script --from $config merge"
  [[ $(cat "$work/submissions") == "$parts"$'\n'"$merge" ]] ||
    fail "submitted: $(cat "$work/submissions")"
  # The defaults: no partition or account, the merge smaller than the tasks.
  rm -f "$work/submissions"
  "$script" > /dev/null || fail "submission with the defaults refused"
  [[ $(head -n 1 "$work/submissions") == *"--cpus-per-task=16 --time=4:00:00 --mem=4G $script"* &&
     $(tail -n 1 "$work/submissions") == *"--cpus-per-task=1 --time=0:30:00 --mem=1G --wrap=exec $script"* ]] ||
    fail "submitted with the defaults: $(cat "$work/submissions")"
  [[ $(cat "$work/submissions") != *--partition* && $(cat "$work/submissions") != *--account* ]] ||
    fail "a partition or account by default: $(cat "$work/submissions")"

  # The configuration is data: a line that would be a command in a shell is a
  # value, refused where it is not one; nothing of it runs. Each case: whether
  # the line replaces its setting's or is added, the line, what is said.
  experiment "$work/out" 7 3 last "$kOptions"
  "$script" > /dev/null || fail "submission refused"
  cp "$config" "$work/config.good"
  local bad how line
  for bad in 'replace|SWEEP_CPUS=16; touch TOUCHED|SWEEP_CPUS=16; touch' \
             'replace|SWEEP_PARTS=$(touch TOUCHED)|SWEEP_PARTS=$(touch' \
             'replace|SWEEP_DIR=`touch TOUCHED`|no such folder' \
             'add|touch TOUCHED|unexpected line' \
             'replace|SWEEP_TIME=99999999999999999999|SWEEP_TIME=99999999999999999999' \
             'add|SWEEP_OPTIONS=--board 10,10,10|SWEEP_OPTIONS is given twice'; do
    IFS='|' read -r how line message <<< "$bad"
    line=${line//TOUCHED/$work/touched}
    if [[ $how == replace ]]; then
      { grep -v "^${line%%=*}=" "$work/config.good"; echo "$line"; } > "$config"
    else
      { cat "$work/config.good"; echo "$line"; } > "$config"
    fi
    output=$(env -i SLURM_ARRAY_TASK_ID=0 "$script" --from "$config" task 2>&1)
    status=$?
    [[ $status == 2 && $output == *"$message"* ]] ||
      fail "configuration line '$line': status $status, said '$output'"
    [[ ! -e $work/touched ]] || fail "configuration line '$line' ran a command"
  done
  grep -v '^SWEEP_MEM=' "$work/config.good" > "$config"
  output=$(env -i SLURM_ARRAY_TASK_ID=0 "$script" --from "$config" task 2>&1)
  [[ $? == 2 && $output == *"no SWEEP_MEM"* ]] || fail "a configuration without SWEEP_MEM: '$output'"
  [[ -z $(ls "$work/out"/part-* 2> /dev/null) ]] || fail "a refused configuration ran a part"
  # Values with spaces, quotes, backslashes and line ends come back as they were.
  local setup=$'echo "a \\\\b $HOME" \'c\' >> '"$work/setups-check"$'\ntrue'
  experiment "$work/out" 7 3 last "$kOptions"
  SWEEP_SETUP=$setup "$script" > /dev/null || fail "submission with a set-up of two lines refused"
  rm -f "$work/setups-check"
  env -i HOME=/h SLURM_ARRAY_TASK_ID=0 "$script" --from "$config" task ||
    fail "the part of a set-up of two lines failed"
  [[ $(cat "$work/setups-check") == 'a \b /h c' ]] ||
    fail "the set-up came back as '$(cat "$work/setups-check")'"
  rm -f "$work"/out/part-*

  # The jobs run from the configuration alone, with an empty environment as
  # under SBATCH_EXPORT=NONE, each after SWEEP_SETUP; the merge's set-up fails
  # once.
  experiment "$work/out" 7 3 last "$kOptions"
  SWEEP_CPUS=4 SWEEP_SETUP="echo \"set up \$SLURM_ARRAY_TASK_ID\" >> $work/setups; \
[[ \$SLURM_ARRAY_TASK_ID != 9 ]]" "$script" > /dev/null || fail "submission with a set-up refused"
  experiment "$work/elsewhere" 1 1 refuse "--board 1,1,1"
  local part
  for part in 2 0 1; do
    env -i SLURM_JOB_ID=50 SLURM_ARRAY_TASK_ID="$part" "$script" --from "$config" task ||
      fail "the job of part $part failed"
  done
  # The first before the submission's own check.
  [[ $(cat "$work/setups") == "set up "$'\n'"set up 2"$'\n'"set up 0"$'\n'"set up 1" ]] ||
    fail "set-ups before the parts: $(cat "$work/setups")"
  env -i SLURM_JOB_ID=51 SLURM_ARRAY_TASK_ID=9 "$script" --from "$config" merge > /dev/null 2>&1
  [[ $? == 1 && ! -e $work/out/rows.csv ]] || fail "a failed set-up did not stop the merge"
  env -i SLURM_JOB_ID=51 "$script" --from "$config" merge > /dev/null ||
    fail "merge of 3 parts of 7 replicates refused"
  experiment "$work/out" 7 3 last "$kOptions"
  checkMerged "3 parts of 7 replicates" "$work/out"
  grep -q '"threads": [1-4],' "$work/out/part-0.csv.json" ||
    fail "the part did not run on SWEEP_CPUS=4 threads: $(grep threads "$work/out/part-0.csv.json")"

  # One command submits again the parts that are missing or incomplete, and a
  # new merge, with the submission's settings; with every part complete it
  # submits nothing.
  rm -f "$work/submissions"
  cp "$work/out/part-2.csv" "$work/part-2.csv"
  rm "$work/out/part-1.csv"
  head -c -1 "$work/part-2.csv" > "$work/out/part-2.csv"
  env -i PATH="$PATH" "$script" --from "$config" resubmit --qos=low > "$work/resubmit.out" ||
    fail "resubmission refused: $(cat "$work/resubmit.out")"
  [[ $(head -n 1 "$work/submissions") == "--parsable --array=1,2 --output=$work/out/part-%a.log"*" --cpus-per-task=4 "*" --qos=low $script --from $config task" &&
     $(tail -n 1 "$work/submissions") == "--parsable --dependency=afterok:"*" --qos=low --wrap=exec $script --from $config merge" &&
     $(wc -l < "$work/submissions") == 2 ]] ||
    fail "resubmitted: $(cat "$work/submissions")"
  for part in 1 2; do
    env -i SLURM_JOB_ID=52 SLURM_ARRAY_TASK_ID="$part" "$script" --from "$config" task ||
      fail "the resubmitted part $part failed"
  done
  rm -f "$work/submissions"
  output=$(env -i PATH="$PATH" "$script" --from "$config" resubmit)
  [[ $? == 0 && $output == *"nothing to submit again"* && ! -e $work/submissions ]] ||
    fail "resubmission of complete parts: '$output', $(cat "$work/submissions" 2> /dev/null)"
  env -i "$script" --from "$config" merge > /dev/null || fail "merge after the resubmission refused"
  checkMerged "3 parts of 7 replicates, two run again" "$work/out"

  # Parts of an uneven division run here, as GNU parallel would run them; a
  # task number with leading zeros is read as decimal and names the same file.
  rm "$work"/out/part-*.csv "$work"/out/part-*.csv.json
  for part in 02 0 001; do
    SWEEP_THREADS=2 "$script" task "$part" || fail "part $part failed"
  done
  [[ -f $work/out/part-1.csv && -f $work/out/part-2.csv ]] ||
    fail "task 001 and 02 did not write part-1.csv and part-2.csv: $(ls "$work/out")"
  "$script" merge > /dev/null || fail "merge of 3 parts of 7 replicates refused"
  checkMerged "3 parts of 7 replicates run here" "$work/out"
  mkdir "$work/before"
  cp "$work/out/rows.csv" "$work/out/summary.csv" "$work/out/summary.csv.json" "$work/before/"

  # A merge ended by a signal while it copies the rows, or by the program's
  # refusal of a part, keeps the old set and leaves nothing of its own.
  local end file
  for end in signal refusal; do
    if [[ $end == signal ]]; then
      # shellcheck disable=SC2016 # expanded by the wrapper
      wrapCommand tail 'kill -TERM $PPID; sleep 0.2'
      output=$("$script" merge 2>&1)
      status=$?
      rm "$work/bin/tail"
    else
      # A part that the script's own check passes and the program refuses.
      cp "$work/out/part-1.csv" "$work/part-1.csv"
      sed -i '2s/^\([0-9]*\),[^,]*,/\1,7,/' "$work/out/part-1.csv"
      output=$("$script" merge 2>&1)
      status=$?
      mv "$work/part-1.csv" "$work/out/part-1.csv"
    fi
    [[ $status == 1 ]] || fail "merge ended by a $end: status $status, said '$output'"
    for file in rows.csv summary.csv summary.csv.json; do
      cmp -s "$work/before/$file" "$work/out/$file" || fail "merge ended by a $end changed $file"
    done
    [[ -z $(find "$work/out" -name '.*') ]] ||
      fail "merge ended by a $end left $(find "$work/out" -name '.*')"
  done
  # A signal during the exchange of the files waits for its end: the new set, whole.
  rm "$work/out/summary.csv"
  # shellcheck disable=SC2016 # expanded by the wrapper
  wrapCommand mv 'kill -TERM $PPID'
  "$script" merge > /dev/null || fail "merge signalled during its exchange failed"
  rm "$work/bin/mv"
  for file in rows.csv summary.csv; do
    cmp -s "$work/before/$file" "$work/out/$file" ||
      fail "merge signalled during the exchange: $file differs"
  done
  [[ -f $work/out/summary.csv.json && -z $(find "$work/out" -name '.*') ]] ||
    fail "merge signalled during the exchange: $(ls -A "$work/out")"

  # The merge refuses a missing part, a part of other replicates, a part with
  # no rows and one cut short, names each, and ends with status 1.
  mv "$work/out/part-1.csv" "$work/part-1.csv"
  cp "$work/out/part-0.csv" "$work/out/part-2.csv"
  rm "$work/out/rows.csv" "$work/out/summary.csv" "$work/out/summary.csv.json"
  output=$("$script" merge 2>&1)
  status=$?
  [[ $status == 1 ]] || fail "merge of broken parts: exit status $status, expected 1"
  [[ $output == *"$work/out/part-1.csv (replicates 2 to 3): missing"* ]] ||
    fail "merge did not name the missing part: $output"
  [[ $output == *"$work/out/part-2.csv (replicates 4 to 6): row 2 is of replicate 0"* ]] ||
    fail "merge did not name the part of other replicates: $output"
  [[ ! -e $work/out/rows.csv && ! -e $work/out/summary.csv ]] || fail "refused merge wrote files"
  head -n 1 "$work/part-1.csv" > "$work/out/part-1.csv"
  output=$("$script" merge 2>&1)
  [[ $output == *"part-1.csv (replicates 2 to 3): no rows of replicate 2"* ]] ||
    fail "merge did not refuse a part with no rows: $output"
  "$script" task 2
  head -c -1 "$work/part-1.csv" > "$work/out/part-1.csv"
  output=$("$script" merge 2>&1)
  status=$?
  [[ $status == 1 && $output == *"part-1.csv (replicates 2 to 3): cut short"* ]] ||
    fail "merge of a part cut short: status $status, said '$output'"
  # A part of the experiment with a para fewer: the right replicates, too few rows.
  SWEEP_OPTIONS="--board 10,10,10 --para 1:3:1" "$script" task 1
  output=$("$script" merge 2>&1)
  status=$?
  [[ $status == 1 && $output == *"part-1.csv: other columns or another number of rows"* ]] ||
    fail "merge did not refuse a part of another experiment: $output"
  finish
}

# The Snakemake workflow run here: the bytes of one run; a rerun after parts
# failed runs only those and the merge, and gives the same bytes; a configuration it
# cannot run is refused before any job.
testSnakemake() {
  command -v snakemake > /dev/null || skip "no snakemake (Debian: snakemake)"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  local snakefile=$source/tools/snakemake/Snakefile dir=$work/run output
  local settings=(options="$kOptions" replicates=7 parts=3 remainder=last threads=2
                  program="$sweep")
  mkdir "$dir"
  snakemake -s "$snakefile" --directory "$dir" --cores 4 --quiet --config "${settings[@]}" \
    > "$work/first.log" 2>&1 || fail "the workflow failed: $(tail -n 20 "$work/first.log")"
  experiment "$dir" 7 3 last "$kOptions"
  checkMerged "the Snakemake workflow" "$dir"
  # Two parts failed, so nothing was merged: the rerun runs those two and the merge.
  rm "$dir/part-1.csv" "$dir/part-1.csv.json" "$dir/part-2.csv" "$dir"/rows.csv* \
    "$dir"/summary.csv*
  snakemake -s "$snakefile" --directory "$dir" --cores 4 --config "${settings[@]}" \
    > "$work/rerun.log" 2>&1 || fail "the rerun failed: $(tail -n 20 "$work/rerun.log")"
  [[ $(grep -c '^rule part:' "$work/rerun.log") == 2 ]] ||
    fail "the rerun did not run the two lost parts alone: $(grep -A3 '^rule' "$work/rerun.log")"
  checkMerged "the Snakemake workflow run again" "$dir"
  local bad
  for bad in "options=$kOptions --output x.csv|options hold --output" \
             "replicates=x|replicates=x: expected a whole number" \
             "parts=4|parts=4 does not divide replicates=6"; do
    mkdir "$work/bad"
    output=$(snakemake -s "$snakefile" --directory "$work/bad" --cores 1 --config \
               replicates=6 parts=3 "${bad%|*}" program="$sweep" 2>&1)
    [[ $? != 0 && $output == *"${bad#*|}"* ]] || fail "${bad%|*}: said '$output'"
    [[ -z $(ls "$work/bad") ]] || fail "${bad%|*}: left $(ls "$work/bad")"
    rm -rf "$work/bad"
  done
  finish
}

# A free TCP port below the ephemeral range: one that no socket of this
# machine has as its local port.
freePort() {
  local used=" " address port
  while read -r _ address _; do
    [[ $address == *:* ]] && used+="$((16#${address##*:})) "
  done < <(cat /proc/net/tcp /proc/net/tcp6 2> /dev/null)
  while :; do
    port=$((20000 + RANDOM % 12000))
    [[ $used != *" $port "* && $port != "${1-}" ]] && break
  done
  echo "$port"
}

# Polls a command for up to $1 seconds.
waitFor() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# What the cluster test started, for its cleanup: the daemons' process ids
# and the throwaway user (set only once this test has made it).
daemonPids=()
testUser=""

# Records a daemon's process id, and in TETRASTEREO_TEST_PIDS where a test of
# the cleanup asks for them.
started() {
  daemonPids+=("$1")
  [[ -z ${TETRASTEREO_TEST_PIDS-} ]] || echo "$1" >> "$TETRASTEREO_TEST_PIDS"
}

# The limits of the test's partition: a submission over them is refused.
readonly kMaxTimeMinutes=30 kMaxMemoryMegabytes=2048 kMaxArraySize=5

startCluster() {
  local munge=$work/munge
  mkdir "$munge" "$work/state" "$work/spool"
  # munged wants its socket's folder open to all, its key private.
  chmod 755 "$work" "$munge"
  head -c 1024 /dev/urandom > "$munge/munge.key"
  chmod 400 "$munge/munge.key"
  munged --foreground --key-file="$munge/munge.key" --socket="$munge/socket" \
    --pid-file="$munge/munged.pid" --log-file="$munge/munged.log" --seed-file="$munge/munged.seed" \
    < /dev/null > "$work/munged.out" 2>&1 &
  started $!
  waitFor 10 test -S "$munge/socket" || { fail "munged did not start"; return 1; }

  local controllerPort nodePort node
  controllerPort=$(freePort)
  nodePort=$(freePort "$controllerPort")
  # The machine's cores and boards as slurmd finds them, under a name of our
  # own, with memory enough for the partition's limit.
  node=$(slurmd -C | head -n 1 | sed -e 's/^NodeName=[^ ]*//' -e 's/ RealMemory=[^ ]*//')
  local limits="MaxTime=$kMaxTimeMinutes MaxMemPerNode=$kMaxMemoryMegabytes"
  cat > "$SLURM_CONF" <<EOF
ClusterName=tetrastereo-test
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$controllerPort
SlurmdPort=$nodePort
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$munge/socket
CredType=cred/munge
MpiDefault=none
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
# Start a job as soon as one ends, not batched up for seconds.
SchedulerParameters=batch_sched_delay=0
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
# A job over the partition's limits is refused when it is submitted.
EnforcePartLimits=ALL
MaxArraySize=$kMaxArraySize
ReturnToService=2
MinJobAge=600
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
NodeName=localhost NodeAddr=127.0.0.1$node RealMemory=$((kMaxMemoryMegabytes * 2)) State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES $limits State=UP
EOF
  slurmctld -D -i -f "$SLURM_CONF" < /dev/null > "$work/slurmctld.out" 2>&1 &
  started $!
  slurmd -D -f "$SLURM_CONF" -N localhost < /dev/null > "$work/slurmd.out" 2>&1 &
  started $!
  waitFor 30 nodeIdle || { fail "the node did not come up: $(sinfo 2>&1)"; return 1; }
}

nodeIdle() { [[ $(sinfo -h -n localhost -o %T 2> /dev/null) == idle ]]; }

queueEmpty() { [[ -z $(squeue -h -o %i 2> /dev/null) ]]; }

processGone() { ! kill -0 "$1" 2> /dev/null; }

# The cleanup of every path, failures and signals included: it runs with no
# option that could stop it halfway, cancels what is left, stops the daemons
# by their process ids (slurmd first, munged last), waits until each is gone,
# and removes the throwaway user and the folder.
stopCluster() {
  local status=$?
  set +euo pipefail
  trap '' INT TERM HUP
  local pid index log
  local -a jobs=()
  if ((${#daemonPids[@]} > 1)); then
    # The job ids, an array's once.
    mapfile -t jobs < <(squeue -h -o %F 2> /dev/null | sort -u)
    ((${#jobs[@]} == 0)) || scancel --quiet --full "${jobs[@]}" 2> /dev/null
    waitFor 10 queueEmpty || echo "jobs still queued: $(squeue 2>&1)"
  fi
  for ((index = ${#daemonPids[@]} - 1; index >= 0; --index)); do
    pid=${daemonPids[index]}
    kill "$pid" 2> /dev/null
    waitFor 10 processGone "$pid" || kill -KILL "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
  done
  [[ -z $testUser ]] || userdel "$testUser" 2> /dev/null || echo "could not remove user $testUser"
  if ((status != 0 || failures)); then
    for log in munge/munged.log slurmctld.log slurmd.log; do
      [[ -f $work/$log ]] && { echo "--- $log"; tail -n 20 "$work/$log"; }
    done
  fi
  rm -rf "$work"
  exit "$status"
}

# The merge job's id, from the script's own report of the submission.
mergeJob() { awk '$1 == "merge:" { sub(/,$/, "", $3); print $3 }' "$1"; }

jobState() { scontrol show job -o "$1" | grep -o 'JobState=[A-Z_]*' | sort -u | paste -sd' ' -; }

# A field of a job, as scontrol shows it.
jobField() { scontrol show job -o "$1" | grep -o "$2=[^ ]*" | head -n 1; }

# Makes an ordinary user of our own, whose name no user has yet.
makeUser() {
  local name=tetrastereo-test-$$
  id "$name" > /dev/null 2>&1 && { fail "user $name exists already"; return 1; }
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
    --user-group "$name" || { fail "could not make user $name"; return 1; }
  testUser=$name
  [[ -z ${TETRASTEREO_TEST_PIDS-} ]] || echo "user $name" >> "$TETRASTEREO_TEST_PIDS"
}

# Runs the script as the test's user, in an environment of only what a login
# would set and what the experiment names, with SBATCH_EXPORT=NONE, so that a
# job can know only what the script wrote into it. It starts in the test's
# folder, which the user can reach where this checkout's may not be (/root).
submitAsUser() {
  local settings=("${!SWEEP_@}") name pass=()
  for name in "${settings[@]}"; do pass+=("$name=${!name}"); done
  asUser env SBATCH_EXPORT=NONE TETRASTEREO_SWEEP="$TETRASTEREO_SWEEP" "${pass[@]}" \
    "$work/bin/sweep-array" "$@"
}

# Runs a command as the test's user, with only what a login would set, from
# the test's folder.
asUser() {
  (cd "$work" && setpriv --reuid="$testUser" --regid="$testUser" --clear-groups \
     env -i PATH=/usr/bin:/bin HOME=/nonexistent USER="$testUser" SLURM_CONF="$SLURM_CONF" "$@")
}

testCluster() {
  [[ $(id -u) == 0 ]] || skip "slurmd and the throwaway user need root"
  PATH=$PATH:/usr/sbin:/sbin
  local command
  for command in munged slurmctld slurmd sbatch squeue scancel scontrol sinfo setpriv useradd \
                 userdel; do
    command -v "$command" > /dev/null || skip "no $command (Debian: slurm-wlm, munge)"
  done
  # A caller inside a Slurm job must not hand its job's settings to ours.
  unset ENVIRONMENT "${!SLURM_@}" "${!SBATCH_@}"
  work=$(mktemp -d)
  export SLURM_CONF=$work/slurm.conf
  trap stopCluster EXIT
  trap 'exit 1' INT TERM HUP
  startCluster || exit 1
  makeUser || exit 1
  [[ -z ${TETRASTEREO_TEST_FAIL_HALFWAY-} ]] || { fail "failing halfway, as asked"; exit 1; }

  # The user runs copies of the program and the script, which this checkout's
  # folders may not let them reach.
  mkdir "$work/bin"
  cp "$sweep" "$work/bin/tetrastereo-sweep"
  cp "$script" "$work/bin/sweep-array"
  # The experiments' folders lie in one whose name holds %, which the
  # script escapes for Slurm's pattern of the logs' names.
  runs=$work/100%runs
  mkdir -m 755 "$runs"
  # The array tasks 1 and 2 of one experiment fail, once each, as a lost node
  # or a time limit would end them.
  cat > "$work/bin/failing-sweep" <<EOF
#!/bin/bash
for range in 2:4 4:6; do
  if [[ " \$* " == *" --replicate-range \$range "* && " \$* " != *" --check "* &&
        ! -e "$runs/failing/failed-\$range" ]]; then
    touch "$runs/failing/failed-\$range"
    echo "found negative volume"
    exit 1
  fi
done
exec "$work/bin/tetrastereo-sweep" "\$@"
EOF
  chmod 755 "$work/bin" "$work/bin"/*

  local cpus=2
  (($(sinfo -h -o %c) >= 2)) || cpus=1
  # Limits within the partition's: the tasks' larger than the merge's.
  local limits=("SWEEP_CPUS=$cpus" SWEEP_TIME=10:00 SWEEP_MEM=1G SWEEP_MERGE_TIME=2
                SWEEP_MERGE_MEM=100M SWEEP_THROTTLE=2)
  local rng output status
  for rng in lcg15 philox failing; do
    mkdir "$runs/$rng"
    chown "$testUser:" "$runs/$rng"
    experiment "$runs/$rng" 6 3 refuse "$kOptions --rng ${rng/failing/philox}"
    export "${limits[@]}"
    TETRASTEREO_SWEEP=$work/bin/tetrastereo-sweep
    [[ $rng != failing ]] || TETRASTEREO_SWEEP=$work/bin/failing-sweep
    submitAsUser > "$runs/$rng/submit.out" 2>&1 ||
      { fail "$rng: submission refused: $(cat "$runs/$rng/submit.out")"; exit 1; }
  done

  # Over the partition's time or memory, or the cluster's largest array:
  # refused with nothing queued.
  mkdir "$work/over"
  chown "$testUser:" "$work/over"
  local over setting message
  for over in "SWEEP_TIME=4:00:00|1|sbatch refused the parts" \
              "SWEEP_MEM=$((kMaxMemoryMegabytes + 1))M|1|sbatch refused the parts" \
              "SWEEP_MERGE_TIME=1-0|1|the merge could not be submitted" \
              "SWEEP_PARTS=6|2|MaxArraySize=$kMaxArraySize"; do
    IFS='|' read -r setting status message <<< "$over"
    experiment "$work/over" 6 3 refuse "$kOptions"
    # The user's copy: the checkout may lie where the user cannot reach it (/root).
    TETRASTEREO_SWEEP=$work/bin/tetrastereo-sweep
    # shellcheck disable=SC2163 # the setting is NAME=VALUE
    export "${limits[@]}" "$setting"
    output=$(submitAsUser 2>&1)
    [[ $? == "$status" && $output == *"$message"* ]] || fail "$setting: submitted, said '$output'"
  done
  waitFor 60 queueEmpty || { fail "jobs still queued after a minute: $(squeue 2>&1)"; exit 1; }
  [[ ! -e $work/over/rows.csv && ! -e $work/over/summary.csv ]] ||
    fail "refused submissions merged: $(ls "$work/over")"

  for rng in lcg15 philox; do
    experiment "$runs/$rng" 6 3 refuse "$kOptions --rng $rng"
    local merge
    merge=$(mergeJob "$runs/$rng/submit.out")
    [[ $(jobState "$merge") == JobState=COMPLETED ]] ||
      fail "$rng: merge $(jobState "$merge"), $(cat "$runs/$rng"/*.log)"
    # The limits reached the jobs, submitted as the user.
    [[ "$(jobField "$merge" UserId) $(jobField "$merge" TimeLimit)" == \
       "UserId=$testUser("*") TimeLimit=00:02:00" ]] ||
      fail "$rng: the merge ran as $(jobField "$merge" UserId) $(jobField "$merge" TimeLimit)"
    [[ $(jobField "$merge" MinMemoryNode) == MinMemoryNode=100M ]] ||
      fail "$rng: the merge asked for $(jobField "$merge" MinMemoryNode)"
    [[ $(jobField "$((merge - 1))" TimeLimit) == TimeLimit=00:10:00 &&
       $(jobField "$((merge - 1))" MinMemoryNode) == MinMemoryNode=1G ]] ||
      fail "$rng: the parts asked for $(scontrol show job -o "$((merge - 1))" | head -n 1)"
    [[ $(stat -c %U "$runs/$rng/part-0.csv" "$runs/$rng/rows.csv" | sort -u) == "$testUser" &&
       $(jobField "$merge" WorkDir) == "WorkDir=$runs/$rng" ]] ||
      fail "$rng: files not the user's: $(ls -l "$runs/$rng")"
    checkMerged "$rng on the cluster" "$runs/$rng"
  done

  local merge
  merge=$(mergeJob "$runs/failing/submit.out")
  scontrol show job -o "$merge" | grep -q 'JobState=CANCELLED Reason=DependencyNeverSatisfied' ||
    fail "a failed part left the merge $(scontrol show job -o "$merge")"
  grep -q "found negative volume" "$runs/failing/part-1.log" || fail "no error in the part's log"
  grep -q "found negative volume" "$runs/failing/part-2.log" || fail "no error in the part's log"
  [[ ! -e $runs/failing/summary.csv && ! -e $runs/failing/rows.csv ]] ||
    fail "a failed part still gave merged files"
  # One command submits the two failed tasks again with a new merge: the
  # bytes of one run.
  asUser env SBATCH_EXPORT=NONE "$work/bin/sweep-array" \
    --from "$runs/failing/sweep-array.config" resubmit > "$runs/failing/resubmit.out" 2>&1 ||
    fail "resubmission refused: $(cat "$runs/failing/resubmit.out")"
  grep -q "tasks 1,2%2 " "$runs/failing/resubmit.out" ||
    fail "resubmitted other tasks: $(cat "$runs/failing/resubmit.out")"
  merge=$(mergeJob "$runs/failing/resubmit.out")
  waitFor 90 queueEmpty || fail "the resubmitted jobs still queued: $(squeue 2>&1)"
  [[ $(jobState "$merge") == JobState=COMPLETED ]] ||
    fail "the merge after the resubmission $(jobState "$merge"): $(cat "$runs/failing"/*.log)"
  experiment "$runs/failing" 6 3 refuse "$kOptions --rng philox"
  checkMerged "failed tasks submitted again" "$runs/failing"

  # The Snakemake workflow with its Slurm profile, as the user, from copies
  # laid out as in a checkout: each part a job of the cluster, the bytes of
  # one run.
  if command -v snakemake > /dev/null; then
    mkdir -p "$work/checkout/tools"
    cp -r "$source/tools/snakemake" "$source/tools/slurm" "$work/checkout/tools/"
    chmod -R a+rX "$work/checkout"
    mkdir -m 755 "$runs/snakemake" "$runs/snakemake-home"
    chown "$testUser:" "$runs/snakemake" "$runs/snakemake-home"
    asUser env HOME="$runs/snakemake-home" SBATCH_EXPORT=NONE \
      snakemake -s "$work/checkout/tools/snakemake/Snakefile" --directory "$runs/snakemake" \
      --profile "$work/checkout/tools/snakemake/slurm" --latency-wait 5 --config \
      options="$kOptions --rng philox" replicates=6 parts=3 threads="$cpus" mem_mb=500 \
      runtime=10 program="$work/bin/tetrastereo-sweep" > "$work/snakemake.log" 2>&1 ||
      fail "the Snakemake workflow on the cluster failed: $(tail -n 30 "$work/snakemake.log")" \
           "$(tail -n 20 "$runs"/snakemake/slurm-*.log)"
    [[ $(grep -c 'Submitted job .* with external jobid' "$work/snakemake.log") == 4 ]] ||
      fail "the workflow did not submit its four jobs: $(grep -i submitted "$work/snakemake.log")"
    experiment "$runs/snakemake" 6 3 refuse "$kOptions --rng philox"
    checkMerged "the Snakemake workflow on the cluster" "$runs/snakemake"
  fi
  finish
}

# The cluster test made to fail once its daemons run and its user exists: it
# must stop every daemon and remove the user all the same.
testCleanup() {
  [[ $(id -u) == 0 ]] || skip "slurmd and the throwaway user need root"
  local record status pid left=""
  record=$(mktemp)
  TETRASTEREO_TEST_PIDS=$record TETRASTEREO_TEST_FAIL_HALFWAY=1 \
    bash "${BASH_SOURCE[0]}" cluster --script "$script" --sweep "$sweep" --source "$source" \
    > "$record.out" 2>&1
  status=$?
  ((status != kSkip)) || { rm -f "$record" "$record.out"; skip "the cluster cannot run here"; }
  [[ $status == 1 ]] || fail "the failing cluster test ended with status $status"
  grep -q "failing halfway, as asked" "$record.out" ||
    fail "the cluster test did not get halfway: $(tail -n 20 "$record.out")"
  while read -r pid; do
    if [[ $pid == user\ * ]]; then
      if id "${pid#user }" > /dev/null 2>&1; then
        fail "user ${pid#user } left"
        userdel "${pid#user }"
      fi
    elif ! processGone "$pid"; then
      left+=" $pid"
      kill -KILL "$pid"
    fi
  done < "$record"
  [[ -z $left ]] || fail "daemons left running:$left"
  (($(grep -cv '^user' "$record") == 3)) || fail "not three daemons started: $(cat "$record")"
  rm -f "$record" "$record.out"
}

mode=${1-}
shift
source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
while (($#)); do
  case $1 in
    --script) script=$(cd "$(dirname "$2")" && pwd)/$(basename "$2") ;;
    --sweep) sweep=$(cd "$(dirname "$2")" && pwd)/$(basename "$2") ;;
    --source) source=$(cd "$2" && pwd) ;;
    *) echo "unknown argument $1"; exit 2 ;;
  esac
  shift 2
done
case $mode in
  input) testInput ;;
  cluster) testCluster ;;
  cleanup) testCleanup; finish ;;
  snakemake) testSnakemake ;;
  *) echo "usage: $0 input|cluster|cleanup|snakemake --script SCRIPT --sweep PROGRAM"; exit 2 ;;
esac
