#!/usr/bin/env python3
"""The cost of running a sweep from Python: tetrastereo.sweep beside
tetrastereo-sweep on the same experiment, timed alternately.

    python3 bench/python_overhead.py [--board 40,40,40] [--threads N] [--repetitions 9] [--smoke]

The program's time is its whole run with --quiet --output (start, sweep,
CSV); the module's is the call of tetrastereo.sweep (sweep and DataFrame).
Prints each median and their ratio, after checking that both measured the
same rows. Run it with the Python the module is built for (/usr/bin/python3
on Debian); by default it takes the module and the program from
build/release.
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sweep", default=ROOT / "build/release/tetrastereo-sweep",
                        help="the program [build/release/tetrastereo-sweep]")
    parser.add_argument("--package", default=ROOT / "build/release/python",
                        help="the folder that holds the package tetrastereo [build/release/python]")
    parser.add_argument("--board", default="40,40,40", help="NX,NY,NZ [40,40,40]")
    parser.add_argument("--scaling", default="4",
                        help="scaling law; 4 keeps every grain of a large board upright [4]")
    parser.add_argument("--threads", type=int, default=0, help="threads; 0 for all cores [0]")
    parser.add_argument("--repetitions", type=int, default=9, help="runs of each [9]")
    parser.add_argument("--smoke", action="store_true",
                        help="a 4 x 4 x 4 board, twice: checks that the benchmark runs")
    options = parser.parse_args()
    if options.smoke:
        options.board, options.repetitions = "4,4,4", 2
    return options


def main():
    options = arguments()
    sys.path.insert(0, str(options.package))
    import tetrastereo

    board = tuple(int(n) for n in options.board.split(","))
    command = [str(options.sweep), "--board", options.board, "--scaling", options.scaling,
               "--quiet"] + (["--threads", str(options.threads)] if options.threads else [])
    program_times, module_times = [], []
    with tempfile.TemporaryDirectory() as folder:
        csv = os.path.join(folder, "rows.csv")

        def run_program():
            started = time.perf_counter()
            subprocess.run(command + ["--output", csv], check=True)
            program_times.append(time.perf_counter() - started)

        def run_module():
            started = time.perf_counter()
            rows = tetrastereo.sweep(board=board, scaling=options.scaling, threads=options.threads)
            module_times.append(time.perf_counter() - started)
            return rows

        rows = None
        for repetition in range(options.repetitions):
            # Alternate which runs first, so that neither always meets a
            # warm or a cold cache.
            if repetition % 2 == 0:
                run_program()
                rows = run_module()
            else:
                rows = run_module()
                run_program()
        check_same_rows(rows, csv)

    program, module = statistics.median(program_times), statistics.median(module_times)
    print(f"board {options.board}, scaling {options.scaling}, default shape "
          f"({len(rows)} steps), "
          f"{f'threads {options.threads}' if options.threads else 'all cores'}, "
          f"{options.repetitions} runs each")
    print(f"tetrastereo-sweep --quiet --output: median {program:.4f} s "
          f"(min {min(program_times):.4f}, max {max(program_times):.4f})")
    print(f"tetrastereo.sweep():               median {module:.4f} s "
          f"(min {min(module_times):.4f}, max {max(module_times):.4f})")
    print(f"ratio module / program: {module / program:.3f}")


def check_same_rows(rows, csv):
    """The module's last frame against the program's last CSV, bit for bit."""
    import numpy as np
    import pandas
    written = pandas.read_csv(csv, float_precision="round_trip")
    if list(written.columns) != list(rows.columns) or len(written) != len(rows):
        sys.exit("the module's rows are not the program's")
    for name in rows.columns:
        if not np.array_equal(rows[name].to_numpy(), written[name].to_numpy().astype(
                rows[name].dtype), equal_nan=True):
            sys.exit(f"the module's column {name} is not the program's")


if __name__ == "__main__":
    main()
