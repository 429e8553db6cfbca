#!/usr/bin/env python3
"""Whether the random aggregate has an axis of its own: the undeformed
aggregate's directional densities along x, y and z, and the same
experiment stretched along x (mode 2) and along z (mode 3).

    python3 bench/aggregate_symmetry.py [--board 24,24,24] [--replicates 16] [--smoke]

1. For every scaling law (1 to 4 and none), both generators and the
   intensities 0 and 0.4, the undeformed aggregate (para 1) of each
   replicate: the paired differences pl_x - pl_y, pl_y - pl_z and
   pl_x - pl_z, and the off-diagonal fabric entries, each as its mean over
   the replicates in standard errors of that mean; and the mean anisotropy.
   An aggregate without a preferred axis has every z within about 3.
2. The same aggregates (--path, one seed) stretched along x and along z at
   para 1.2, 2 and 4: orientation_parallel, sv_linear/sv and boundary_ratio,
   their paired differences in standard errors.

Each line ends "ok" when every z of it lies within 3 (and, for the first at
intensity 0, the anisotropy is below 0.04), "OUTSIDE" otherwise. Runs the
sweep of build/release unless --sweep names another.
"""

import argparse
import csv
import io
import math
import pathlib
import statistics
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
LAWS = ("1", "2", "3", "4", "none")
GENERATORS = ("lcg15", "philox")


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sweep", default=ROOT / "build/release/tetrastereo-sweep",
                        help="the program [build/release/tetrastereo-sweep]")
    parser.add_argument("--board", default="24,24,24", help="NX,NY,NZ [24,24,24]")
    parser.add_argument("--replicates", type=int, default=16, help="replicates [16]")
    parser.add_argument("--seed", default="1", help="seed [1]")
    parser.add_argument("--smoke", action="store_true",
                        help="an 8 x 8 x 8 board, 3 replicates, one law: checks that it runs")
    return parser.parse_args()


def rows(options, *more):
    command = [str(options.sweep), "--quiet", "--board", options.board, "--replicates",
               str(options.replicates), "--seed", options.seed, "--broken-grains", "count", *more]
    done = subprocess.run(command, capture_output=True, text=True, check=True)
    return list(csv.DictReader(io.StringIO(done.stdout)))


def z_of(values):
    """The mean of paired values in standard errors of the mean; 0 where
    every replicate gives the same value to rounding (the regular packing)."""
    mean = statistics.fmean(values)
    error = statistics.stdev(values) / math.sqrt(len(values))
    scale = max(abs(v) for v in values)
    return 0.0 if error <= 1e-12 * max(scale, 1e-300) or scale < 1e-12 else mean / error


def verdict(zs):
    return "ok" if all(abs(z) <= 3 for z in zs) else "OUTSIDE"


def undeformed(options, laws, generators):
    print("undeformed aggregate: paired differences in standard errors, mean anisotropy")
    pairs = (("pl_x", "pl_y"), ("pl_y", "pl_z"), ("pl_x", "pl_z"))
    for generator in generators:
        for law in laws:
            table = rows(options, "--rng", generator, "--scaling", law, "--intensities", "0,0.4",
                         "--para", "1")
            for intensity in ("0", "0.4"):
                step = [r for r in table if r["intensity"] == intensity]
                zs = [z_of([float(r[a]) - float(r[b]) for r in step]) for a, b in pairs]
                fabric = [z_of([float(r[f]) for r in step])
                          for f in ("fabric_xy", "fabric_xz", "fabric_yz")]
                anisotropy = statistics.fmean(float(r["anisotropy"]) for r in step)
                good = verdict(zs + fabric) == "ok" and (intensity != "0" or anisotropy < 0.04)
                print(f"  {generator:6} law {law:4} intensity {intensity:3}: "
                      + " ".join(f"{a}-{b} {z:+.2f}" for (a, b), z in zip(pairs, zs))
                      + " | fabric xy xz yz " + " ".join(f"{z:+.2f}" for z in fabric)
                      + f" | anisotropy {anisotropy:.4f} {'ok' if good else 'OUTSIDE'}")


def stretched(options, laws):
    print("stretched along x (mode 2) and z (mode 3), one aggregate each: paired differences")
    columns = ("orientation_parallel", "sv_linear/sv", "boundary_ratio")

    def value(row, column):
        if column == "sv_linear/sv":
            return float(row["sv_linear"]) / float(row["sv"])
        return float(row[column])

    for law in laws:
        tables = {mode: rows(options, "--rng", "philox", "--scaling", law, "--intensities",
                             "0.4", "--para", "1,1.2,2,4", "--path", "--mode", mode)
                  for mode in ("2", "3")}
        for para in ("1.2", "2", "4"):
            x, z = ([r for r in tables[m] if r["para"] == para] for m in ("2", "3"))
            zs = [z_of([value(a, c) - value(b, c) for a, b in zip(x, z)]) for c in columns]
            means = [statistics.fmean(value(a, c) for a in x) for c in columns]
            print(f"  law {law:4} para {para:3}: "
                  + " ".join(f"{c} {m:.4f} ({zv:+.2f})" for c, m, zv in zip(columns, means, zs))
                  + f" {verdict(zs)}")


def main():
    options = arguments()
    laws, generators = LAWS, GENERATORS
    if options.smoke:
        options.board, options.replicates, laws, generators = "8,8,8", 3, ("1",), ("philox",)
    undeformed(options, laws, generators)
    stretched(options, laws)
    return 0


if __name__ == "__main__":
    sys.exit(main())
