#!/usr/bin/env python3
"""End-to-end test of tools/plot-sweep.

    python3 tests/tools/test_plot_sweep.py --plot tools/plot-sweep [--sweep PATH]
                                           [--checks all|ratios|orientation]

With --sweep the data come from small runs of tetrastereo-sweep (rows and
summary); without it, from a row CSV and a summary CSV written here. --checks
takes the ratio panels or the orientation panels (--orientation) alone. The plot
tool runs under this same interpreter, which therefore needs matplotlib.
Exit status 0 on pass, 1 on a failed check, 77 if matplotlib is missing.
"""

import argparse
import csv
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

SKIP = 77

PARTS = ["sv_isotropic", "sv_planar", "sv_linear"]
ROW_COLUMNS = ["replicate", "intensity", "para", "epsplain", "edge_theory", "surface_theory",
               "line_ratio", "diagonal_length", "crease_length", "boundary_ratio", "line_length",
               "boundary_area", "ideal_line_ratio", "ideal_boundary_ratio", "von_mises_strain"
               ] + PARTS
MEASURES = ["line_ratio", "diagonal_length", "crease_length", "boundary_ratio", "line_length",
            "boundary_area"] + PARTS
SUMMARY_COLUMNS = (["intensity", "para", "count", "epsplain", "edge_theory", "surface_theory",
                    "ideal_line_ratio", "ideal_boundary_ratio", "von_mises_strain"]
                   + [f"{name}_{stat}" for name in MEASURES for stat in ("mean", "sd", "min", "max")])
PER_PARA = ["epsplain", "edge_theory", "surface_theory", "ideal_line_ratio",
            "ideal_boundary_ratio", "von_mises_strain"]

REPLICATES = 3
INTENSITIES = [0.0, 0.5]
PARAS = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def text(value):
    if math.isnan(value):
        return "nan"
    if value == int(value):
        return str(int(value))
    return repr(value)


# ---------------------------------------------------------------- data

def write_csv(path, columns, records):
    with open(path, "w", newline="") as stream:
        writer = csv.writer(stream, lineterminator="\n")
        writer.writerow(columns)
        for record in records:
            writer.writerow([record[name] if isinstance(record[name], str) else text(record[name])
                             for name in columns])


def read_csv(path):
    with open(path, newline="") as stream:
        reader = csv.DictReader(stream)
        return reader.fieldnames, list(reader)


def made_up_rows():
    """A stretch-like sweep: ratios that grow with strain, scattered by replicate."""
    draw = random.Random(20240611)
    records = []
    for replicate in range(REPLICATES):
        for intensity in INTENSITIES:
            for para in PARAS:
                strain = 0.2 * (para - 1.0)
                ideal_line = 1.0 + 0.35 * strain ** 1.2
                ideal_boundary = 1.0 + 0.22 * strain ** 1.3
                line = ideal_line * (1.0 + 0.04 * intensity) + draw.gauss(0.0, 0.01 + 0.02 * intensity)
                boundary = ideal_boundary * (1.0 + 0.03 * intensity) + draw.gauss(0.0, 0.01 + 0.02 * intensity)
                # Sv turning from isotropic to linear, the planar part below 0
                # at first, as P_L that do not rise along the axes leave it.
                linear = 0.6 * (1.0 - math.exp(-strain)) + draw.gauss(0.0, 0.01)
                planar = 0.1 * strain - 0.08 + draw.gauss(0.0, 0.01)
                records.append({
                    "sv_isotropic": 0.7 - linear - planar, "sv_planar": planar,
                    "sv_linear": linear,
                    "replicate": float(replicate), "intensity": intensity, "para": para,
                    "epsplain": 1.2 * strain, "von_mises_strain": strain,
                    "edge_theory": 1.0 + 0.33 * strain ** 1.15,
                    "surface_theory": 1.0 + 0.2 * strain ** 1.25,
                    "line_ratio": line, "diagonal_length": 40.0 * line, "crease_length": 60.0 * line,
                    "boundary_ratio": boundary, "line_length": 100.0 * line,
                    "boundary_area": 250.0 * boundary, "ideal_line_ratio": ideal_line,
                    "ideal_boundary_ratio": ideal_boundary})
    return records


def summarise(records):
    """The replicate summary of row records, computed independently of the tool."""
    groups = {}
    for record in records:
        groups.setdefault((record["intensity"], record["para"]), []).append(record)
    summary = []
    for (intensity, para), group in groups.items():
        out = {"intensity": intensity, "para": para, "count": float(len(group))}
        out.update({name: group[0][name] for name in PER_PARA})
        for name in MEASURES:
            values = [record[name] for record in group]
            mean = sum(values) / len(values)
            out[f"{name}_mean"] = mean
            out[f"{name}_sd"] = (math.sqrt(sum((v - mean) ** 2 for v in values) / (len(values) - 1))
                                 if len(values) > 1 else math.nan)
            out[f"{name}_min"] = min(values)
            out[f"{name}_max"] = max(values)
        summary.append(out)
    return summary


# ---------------------------------------------------------------- images

def png_size(path):
    with open(path, "rb") as stream:
        head = stream.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
    check(head[12:16] == b"IHDR", f"{path}: first chunk is not IHDR")
    return struct.unpack(">II", head[16:24])


def pixels(path):
    import matplotlib.image
    return matplotlib.image.imread(path)[:, :, :3]


def colour_pixels(image, colour, tolerance=0.06):
    import numpy
    return int((numpy.abs(image - numpy.asarray(colour)).max(axis=2) < tolerance).sum())


def svg_text(path):
    try:
        root = ElementTree.parse(path).getroot()
    except ElementTree.ParseError as error:
        raise Failure(f"{path} is not well-formed XML: {error}")
    check(root.tag.endswith("svg"), f"{path}: root element is {root.tag}, not svg")
    return "\n".join(root.itertext())


# ---------------------------------------------------------------- running

class Runner:
    def __init__(self, plot, directory):
        self.plot = plot
        self.directory = directory

    def path(self, name):
        return os.path.join(self.directory, name)

    def run(self, *arguments):
        result = subprocess.run([sys.executable, self.plot, *arguments], capture_output=True,
                                text=True, timeout=180)
        return result

    def plot_ok(self, *arguments):
        result = self.run(*arguments)
        check(result.returncode == 0,
              f"plot-sweep {' '.join(arguments)} exited {result.returncode}: {result.stderr.strip()}")
        check(result.stderr == "", f"plot-sweep {' '.join(arguments)} wrote to stderr: "
              f"{result.stderr.strip()}")


def run_sweep(sweep, directory, board=("--board", "3,2,2"), name="rows"):
    command = [sweep, *board, "--intensities", "0,0.5", "--para", "1:6:1",
               "--replicates", str(REPLICATES), "--redraw-each-para", "--quiet",
               "--output", f"{name}.csv",
               "--summary", f"{name}-summary.csv"]
    result = subprocess.run(command, cwd=directory, capture_output=True, text=True, timeout=600)
    check(result.returncode == 0,
          f"{' '.join(command)} exited {result.returncode}: {result.stderr.strip()}")
    rows = os.path.join(directory, f"{name}.csv")
    summary = os.path.join(directory, f"{name}-summary.csv")
    check(os.path.isfile(rows) and os.path.isfile(summary), "the sweep wrote no CSV files")
    return rows, summary


# ---------------------------------------------------------------- checks

def check_png(t, rows, summary):
    import matplotlib
    import numpy

    # A default PNG has the documented size and shows both series.
    t.plot_ok(rows, "-o", t.path("rows.png"))
    check(png_size(t.path("rows.png")) == (3000, 1350),
          f"default PNG is {png_size(t.path('rows.png'))} px, expected (3000, 1350): 300 dpi")
    image = pixels(t.path("rows.png"))
    check(float(image.std()) > 0.1, f"the PNG is nearly blank (pixel sd {float(image.std()):.3f})")
    cycle = matplotlib.rcParams["axes.prop_cycle"].by_key()["color"]
    for number, intensity in enumerate(INTENSITIES):
        colour = matplotlib.colors.to_rgb(cycle[number])
        found = colour_pixels(image, colour)
        check(found > 100, f"series for intensity {intensity} ({cycle[number]}) hardly visible: "
              f"{found} pixels")

    # Means and sds computed from the rows draw the same picture as the summary's,
    # even with the summary's steps in reverse order (the lines follow the strain).
    columns, records = read_csv(summary)
    intensities = list(dict.fromkeys(record["intensity"] for record in records))
    backwards = [record for intensity in intensities
                 for record in reversed([r for r in records if r["intensity"] == intensity])]
    write_csv(t.path("backwards.csv"), columns, backwards)
    t.plot_ok(t.path("backwards.csv"), "-o", t.path("summary.png"), "--title", "same")
    t.plot_ok(rows, "-o", t.path("rows-titled.png"), "--title", "same")
    from_rows = pixels(t.path("rows-titled.png"))
    from_summary = pixels(t.path("summary.png"))
    check(from_rows.shape == from_summary.shape, "rows and summary give images of different size")
    differing = int((numpy.abs(from_rows - from_summary).max(axis=2) > 0.02).sum())
    check(differing < from_rows.shape[0] * from_rows.shape[1] // 1000,
          f"rows and summary of the same sweep plot differently ({differing} pixels)")

    # The error bars come from the sd columns: without them the picture changes.
    for record in records:
        for name in ("line_ratio_sd", "boundary_ratio_sd"):
            record[name] = "nan"
    write_csv(t.path("no-sd.csv"), columns, records)
    t.plot_ok(t.path("no-sd.csv"), "-o", t.path("no-sd.png"), "--title", "same")
    differing = int((numpy.abs(pixels(t.path("no-sd.png")) - from_summary).max(axis=2) > 0.1).sum())
    check(differing > 200, f"dropping the sds changes only {differing} pixels: no error bars drawn")

    # Size options, and --format over an unknown extension.
    t.plot_ok(rows, "-o", t.path("small.img"), "--format", "png", "--width", "6", "--height", "3",
              "--dpi", "50")
    check(png_size(t.path("small.img")) == (300, 150),
          f"6x3 in at 50 dpi gave {png_size(t.path('small.img'))} px, expected (300, 150)")


def check_svg(t, rows, from_sweep):
    # The sweep's rows carry their configuration in rows.csv.json; made-up
    # rows need it on the command line.
    setup = [] if from_sweep else ["--mode", "3", "--board", "3,2,2", "--grain", "5"]
    t.plot_ok(rows, "-o", t.path("rows.svg"), *setup)
    words = svg_text(t.path("rows.svg"))
    for expected in ("von Mises equivalent strain (–)", "triple-line length",
                     "grain-boundary area", f"{REPLICATES} replicates", "intensities 0, 0.5",
                     "para 1–6", "mode 3", "board 3×2×2", "grain size 5", "intensity 0.5",
                     "model's closed form (edge_theory)", "model's closed form (surface_theory)",
                     "exact perfect packing (ideal_line_ratio)",
                     "exact perfect packing (ideal_boundary_ratio)",
                     "error bars: 1 standard error of the mean",
                     f"{REPLICATES} replicates (mean ± 1 standard error of the mean)"):
        check(expected in words, f"SVG text lacks {expected!r}")
    check(os.path.basename(rows) not in words, "the default title names the file")
    t.plot_ok(rows, "-o", t.path("deviations.svg"), "--error-bars", "sd", *setup)
    check("error bars: 1 standard deviation" in svg_text(t.path("deviations.svg")),
          "--error-bars sd: the legend does not say so")
    # The closed forms' own strain measure on request, for files that have it.
    t.plot_ok(rows, "-o", t.path("epsplain.svg"), "--strain", "epsplain", *setup)
    check("equivalent strain ε of the closed forms (–)" in svg_text(t.path("epsplain.svg")),
          "--strain epsplain does not label the axis with the closed forms' strain")
    if from_sweep:
        t.plot_ok(rows, "-o", t.path("override.svg"), "--mode", "2", "--grain", "2.5")
        words = svg_text(t.path("override.svg"))
        check("mode 2" in words and "grain size 2.5" in words and "board 3×2×2" in words,
              "--mode and --grain do not override the metadata, or the board went missing")
        check("mode 3" not in words, "the metadata's mode is shown over --mode")
        # The metadata beside a changed file (or one that a crash separated
        # from its own) describes another file: refused.
        changed = t.path("changed.csv")
        with open(rows, "rb") as source, open(changed, "wb") as target:
            target.write(source.read())
        with open(rows + ".json", "rb") as source, open(changed + ".json", "wb") as target:
            target.write(source.read())
        with open(rows) as source:
            fields = source.readline().count(",") + 1
        with open(changed, "ab") as target:
            target.write(b"0,0,1" + b",0" * (fields - 3) + b"\n")
        result = t.run(changed, "-o", t.path("changed.png"))
        message = result.stderr.strip()
        check(result.returncode == 2 and "describes another file" in message
              and "\n" not in message,
              f"a changed file's metadata: status {result.returncode}, {message!r}")
        check(not os.path.exists(t.path("changed.png")), "a changed file was drawn")

    # Without a closed form (nan predictions) the curves are left out, quietly.
    columns, records = read_csv(rows)
    for record in records:
        record["edge_theory"] = record["surface_theory"] = "nan"
    write_csv(t.path("no-theory.csv"), columns, records)
    t.plot_ok(t.path("no-theory.csv"), "-o", t.path("no-theory.svg"))
    words = svg_text(t.path("no-theory.svg"))
    check("closed form (" not in words, "a nan prediction still has a legend entry")
    check("exact perfect packing" in words and "intensity 0.5" in words,
          "without predictions the rest of the figure went missing")


def check_orientation(t, rows, summary):
    """--orientation: three panels of the parts of Sv, from rows or summary
    alike, a part below 0 drawn below 0; files without the parts or without
    a bulk are refused."""
    import numpy
    t.plot_ok(rows, "-o", t.path("parts.svg"), "--orientation", "--mode", "3")
    # Mathematical text keeps its spaces unbreakable.
    words = svg_text(t.path("parts.svg")).replace("\xa0", " ")
    for expected in ("isotropic part", "planar-oriented part", "linear-oriented part",
                     "isotropic (1/length)", "planar (1/length)", "linear (1/length)",
                     "von Mises equivalent strain (–)", "parts of Sv about the principal axes",
                     "intensity 0.5", "mode 3"):
        check(expected in words, f"orientation SVG text lacks {expected!r}")
    check("closed form" not in words and "perfect packing" not in words,
          "the orientation panels show predictions of the ratios")
    _, records = read_csv(rows)
    if any(float(record[name]) < 0 for record in records for name in PARTS):
        check("\u2212" in words, "no tick below 0: a negative part was not drawn as it is")

    t.plot_ok(rows, "-o", t.path("parts-rows.png"), "--orientation", "--title", "same")
    t.plot_ok(summary, "-o", t.path("parts-summary.png"), "--orientation", "--title", "same")
    check(png_size(t.path("parts-rows.png")) == (3000, 1350), "orientation PNG of another size")
    from_rows, from_summary = pixels(t.path("parts-rows.png")), pixels(t.path("parts-summary.png"))
    differing = int((numpy.abs(from_rows - from_summary).max(axis=2) > 0.02).sum())
    check(differing < from_rows.shape[0] * from_rows.shape[1] // 1000,
          f"rows and summary plot the parts differently ({differing} pixels)")

    header, records = read_csv(rows)
    write_csv(t.path("no-parts.csv"), [name for name in header if name != "sv_planar"], records)
    result = t.run(t.path("no-parts.csv"), "-o", t.path("no-parts.png"), "--orientation")
    check(result.returncode == 2 and "sv_planar" in result.stderr and
          not os.path.exists(t.path("no-parts.png")),
          f"rows without sv_planar: status {result.returncode}, {result.stderr.strip()!r}")
    t.plot_ok(t.path("no-parts.csv"), "-o", t.path("no-parts-ratios.png"))
    for record in records:
        for name in PARTS:
            record[name] = "nan"
    write_csv(t.path("no-bulk.csv"), header, records)
    result = t.run(t.path("no-bulk.csv"), "-o", t.path("no-bulk.png"), "--orientation")
    message = result.stderr.strip()
    check(result.returncode == 2 and "nan in every row" in message and "\n" not in message,
          f"rows without a bulk: status {result.returncode}, {message!r}")


def check_several(t, rows, summary, sweep):
    """Two experiments in one figure: every series in a colour of its own,
    named by the files' --path where their metadata differ in it, else by
    their names or by --label."""
    import matplotlib
    other = summary
    if sweep:
        command = [sweep, "--board", "3,2,2", "--intensities", "0,0.5", "--para", "1:6:1",
                   "--replicates", str(REPLICATES), "--quiet", "--path", "--summary",
                   "path-summary.csv", "--output", "path-rows.csv"]
        result = subprocess.run(command, cwd=t.directory, capture_output=True, text=True,
                                timeout=600)
        check(result.returncode == 0, f"{' '.join(command)}: {result.stderr.strip()}")
        other = t.path("path-summary.csv")
    t.plot_ok(rows, other, "-o", t.path("two.svg"))
    words = svg_text(t.path("two.svg"))
    names = (("redrawn at each para (--redraw-each-para)", "one aggregate (--path)") if sweep
             else (os.path.basename(rows), os.path.basename(other)))
    for name in names:
        for intensity in ("0", "0.5"):
            check(f"{name}, intensity {intensity}" in words,
                  f"two files: no series {name!r} at intensity {intensity}")
    check(os.path.basename(rows) not in words.replace(f"{os.path.basename(rows)}, intensity", ""),
          "two files: the title names a file without --title-names-files")
    t.plot_ok(rows, other, "-o", t.path("two-named.svg"), "--title-names-files")
    check(" and ".join(os.path.basename(path) for path in (rows, other))
          in svg_text(t.path("two-named.svg")), "--title-names-files: the title does not name both")
    t.plot_ok(rows, other, "-o", t.path("two.png"), "--label", "first", "--label", "second")
    image = pixels(t.path("two.png"))
    cycle = matplotlib.rcParams["axes.prop_cycle"].by_key()["color"]
    for number in range(4):
        found = colour_pixels(image, matplotlib.colors.to_rgb(cycle[number]))
        check(found > 50, f"two files: series {number} ({cycle[number]}) hardly visible")
    t.plot_ok(rows, other, "-o", t.path("labelled.svg"), "--label", "first", "--label", "second")
    check("second, intensity 0.5" in svg_text(t.path("labelled.svg")), "--label not shown")
    for arguments, mentions in (((rows, other, "--label", "one"), "--label"),
                                (("-", "-"), "standard input")):
        result = t.run(*arguments, "-o", t.path("refused.png"))
        check(result.returncode == 2 and mentions in result.stderr
              and result.stderr.count("\n") == 1,
              f"{arguments}: status {result.returncode}, {result.stderr!r}")
        check(not os.path.exists(t.path("refused.png")), f"{arguments}: drawn anyway")


def check_bad_inputs(t, rows):
    with open(rows, newline="") as stream:
        lines = stream.read().splitlines()
    header = lines[0].split(",")
    dropped = header.index("boundary_ratio")
    without_column = [",".join(f for i, f in enumerate(line.split(",")) if i != dropped)
                      for line in lines]
    fields = lines[2].split(",")
    fields[header.index("line_ratio")] = "twelve"
    broken_value = lines[:2] + [",".join(fields)] + lines[3:]
    cases = {
        "missing file": None,
        "empty file": "",
        "header only": lines[0] + "\n",
        "missing column": "\n".join(without_column) + "\n",
        "non-numeric value": "\n".join(broken_value) + "\n",
        "binary data": bytes(range(256)) * 4,
    }
    for name, content in cases.items():
        source = t.path(name.replace(" ", "-") + ".csv")
        if isinstance(content, bytes):
            with open(source, "wb") as stream:
                stream.write(content)
        elif content is not None:
            with open(source, "w") as stream:
                stream.write(content)
        target = t.path(name.replace(" ", "-") + ".png")
        result = t.run(source, "-o", target)
        check(result.returncode == 2, f"{name}: exit status {result.returncode}, expected 2 "
              f"(stderr: {result.stderr.strip()})")
        message = result.stderr.strip()
        check(message and "\n" not in message and "Traceback" not in message,
              f"{name}: expected one line on stderr, got {result.stderr!r}")
        check(not os.path.exists(target), f"{name}: an image was written anyway")
    result = t.run(rows, "-o", t.path("picture.jpeg"))
    check(result.returncode == 2, f"unknown extension: exit status {result.returncode}, expected 2")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plot", required=True, help="path of tools/plot-sweep")
    parser.add_argument("--sweep", help="path of tetrastereo-sweep (default: made-up data)")
    parser.add_argument("--checks", choices=("all", "ratios", "orientation"), default="all",
                        help="the ratio panels, the orientation panels or both (default)")
    args = parser.parse_args()
    try:
        import matplotlib  # noqa: F401
        import numpy  # noqa: F401
    except ImportError:
        print(f"test_plot_sweep: {sys.executable} has no matplotlib (Debian: python3-matplotlib)",
              file=sys.stderr)
        return SKIP
    plot = os.path.abspath(args.plot)
    with tempfile.TemporaryDirectory(prefix="plot-sweep-test-") as directory:
        t = Runner(plot, directory)
        try:
            sweep = os.path.abspath(args.sweep) if args.sweep else None
            if not sweep:
                records = made_up_rows()
                rows, summary = t.path("rows.csv"), t.path("summary.csv")
                write_csv(rows, ROW_COLUMNS, records)
                write_csv(summary, SUMMARY_COLUMNS, summarise(records))
            if args.checks in ("all", "ratios"):
                if sweep:
                    rows, summary = run_sweep(sweep, directory)
                check_png(t, rows, summary)
                check_svg(t, rows, bool(sweep))
                check_several(t, rows, summary, sweep)
                check_bad_inputs(t, rows)
            if args.checks in ("all", "orientation"):
                # The default board has no bulk: one that has.
                if sweep:
                    rows, summary = run_sweep(sweep, directory, ("--board", "6,6,6", "--mode", "2"),
                                              "parts")
                check_orientation(t, rows, summary)
        except Failure as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
    print("plot-sweep: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
