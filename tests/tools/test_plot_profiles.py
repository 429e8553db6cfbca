#!/usr/bin/env python3
"""Test of tools/plot-profiles on the profile tables of a small sweep.

    python3 tests/tools/test_plot_profiles.py --plot tools/plot-profiles --sweep PATH

The tool runs under this same interpreter, which therefore needs matplotlib.
Exit status 0 on pass, 1 on a failed check, 77 if matplotlib is missing.
"""

import argparse
import csv
import glob
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

SKIP = 77


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(plot, *arguments):
    return subprocess.run([sys.executable, plot, *arguments], capture_output=True, text=True,
                          timeout=120)


def words_of(svg):
    return "\n".join(ElementTree.parse(svg).getroot().itertext()).replace("\xa0", " ")


def selected(rows, column):
    return sum(int(row[column]) for row in rows) if column else len(rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plot", required=True, help="path of tools/plot-profiles")
    parser.add_argument("--sweep", required=True, help="path of tetrastereo-sweep")
    args = parser.parse_args()
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        print(f"test_plot_profiles: {sys.executable} has no matplotlib", file=sys.stderr)
        return SKIP
    plot = os.path.abspath(args.plot)
    with tempfile.TemporaryDirectory(prefix="plot-profiles-test-") as directory:
        try:
            command = [os.path.abspath(args.sweep), "--board", "10,10,10", "--intensities",
                       "0.3", "--scaling", "none", "--para", "1,2", "--rng", "philox", "--quiet",
                       "--output", "rows.csv", "--sections", "cuts", "--section-planes", "z:6",
                       "--section-pictures", "none", "--length-unit", "um"]
            result = subprocess.run(command, cwd=directory, capture_output=True, text=True,
                                    timeout=300)
            check(result.returncode == 0, f"{' '.join(command)}: {result.stderr.strip()}")
            cuts = os.path.join(directory, "cuts")
            table = os.path.join(cuts, "profiles.csv")
            check(sorted(glob.glob(os.path.join(cuts, "profiles*"))) == [table, table + ".json"],
                  "one profile table and its metadata")
            with open(table, newline="") as stream:
                rows = list(csv.DictReader(stream))
            by_para = {para: [row for row in rows if row["para"] == para] for para in ("1", "2")}
            # The z planes of the family, and the fixed planes through the middle.
            random = {para: [row for row in found if row["family"] == "random"]
                      for para, found in by_para.items()}
            check(all(len({row["plane"] for row in found}) == 6 for found in random.values()),
                  "six random planes at each para")
            every = [table]

            png = os.path.join(directory, "areas.png")
            result = run(plot, *every, "-o", png)
            check(result.returncode == 0 and result.stderr == "", f"PNG: {result.stderr.strip()}")
            with open(png, "rb") as stream:
                head = stream.read(24)
            check(head[:8] == b"\x89PNG\r\n\x1a\n", "no PNG written")
            check(struct.unpack(">II", head[16:24]) == (700, 450), "the PNG is not 700 x 450")

            # Each para's histogram names its profiles: those counted, of
            # the bulk, or all.
            svg = os.path.join(directory, "areas.svg")
            for select, column in (("counted", "counted"), ("bulk", "bulk"), ("all", None)):
                result = run(plot, *every, "-o", svg, "--select", select, "--relative")
                check(result.returncode == 0, f"--select {select}: {result.stderr.strip()}")
                words = words_of(svg)
                for para, found in by_para.items():
                    count = selected(found, column)
                    check(f"para {para}: {count} profiles" in words,
                          f"--select {select}: no 'para {para}: {count} profiles' in the picture")
                check("µm²" in words and "mean area of its para" in words,
                      f"--select {select}: labels lack the unit or the relative areas")
            # The family's sections alone: 6 at each para.
            result = run(plot, *every, "-o", svg, "--family", "random", "--axis", "z")
            check(result.returncode == 0, f"--family random: {result.stderr.strip()}")
            words = words_of(svg)
            check("of 12 sections" in words, "--family random --axis z: not the 12 sections")
            for para, found in random.items():
                check(f"para {para}: {selected(found, 'counted')} profiles" in words,
                      f"--family random: para {para}'s counted profiles")

            # Refused with one line and status 2, and no image written.
            bare = os.path.join(directory, "bare.csv")
            shutil.copy(every[0], bare)
            separated = os.path.join(directory, "separated.csv")
            shutil.copy(every[0], separated)
            shutil.copy(every[0] + ".json", separated + ".json")
            with open(separated, "a") as stream:
                stream.write("0,0.3,1,random,z,0,99,1,1,1,1,0,1,0,0\n")
            empty = os.path.join(directory, "empty.csv")
            text = (b"replicate,intensity,para,family,axis,plane,profile,grain,bulk,area,"
                    b"perimeter,triple_points,counted,centroid_u,centroid_v\n"
                    b"0,0,1,fixed,x,0,0,3,0,1.5,5,2,0,1,1\n")
            with open(empty, "wb") as stream:
                stream.write(text)
            with open(empty + ".json", "w") as stream:
                json.dump({"content": "profiles", "section_key": ["replicate", "intensity",
                                                                  "para", "family", "axis",
                                                                  "plane"],
                           "bytes": len(text), "sha256": hashlib.sha256(text).hexdigest()},
                          stream)
            cases = {"no metadata": [bare], "a separated pair": [separated],
                     "no such file": [os.path.join(directory, "missing.csv")],
                     "not a profile table": [os.path.join(cuts, "sections.csv")],
                     "no profile selected": [empty]}
            for name, inputs in cases.items():
                target = os.path.join(directory, "refused.png")
                result = run(plot, *inputs, "-o", target)
                message = result.stderr.strip()
                check(result.returncode == 2 and message and "\n" not in message
                      and "Traceback" not in message,
                      f"{name}: status {result.returncode}, {result.stderr!r}")
                check(not os.path.exists(target), f"{name}: an image was written anyway")
        except Failure as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
    print("plot-profiles: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
