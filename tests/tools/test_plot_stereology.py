#!/usr/bin/env python3
"""Test of tools/plot-stereology on a small hand-made sections.csv.

    python3 tests/tools/test_plot_stereology.py --plot tools/plot-stereology

The tool runs under this same interpreter, which therefore needs matplotlib.
Exit status 0 on pass, 1 on a failed check, 77 if matplotlib is missing.
"""

import argparse
import hashlib
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import types
import xml.etree.ElementTree as ElementTree

SKIP = 77

HEADER = ("replicate,intensity,para,epsplain,von_mises_strain,axis,position,u_axis,v_axis,window_u0,window_v0,"
          "window_width,window_height,window_area,profiles,cut_profiles,trace_length,"
          "triple_points,test_line_spacing,lines_u,line_length_u,intersections_u,lines_v,"
          "line_length_v,intersections_v,na,la,pa,pl_u,pl_v,sv_from_pl,sv_from_la,lv_from_pa,sv,"
          "lv,exact_la,exact_pa,exact_pl_u,exact_pl_v")


def row(replicate, intensity, para, strain, axis, pl_u, pl_v, sv):
    u, v = {"x": ("y", "z"), "y": ("x", "z"), "z": ("x", "y")}[axis]
    fields = {"replicate": replicate, "intensity": intensity, "para": para, "epsplain": strain, "von_mises_strain": strain,
              "axis": axis, "u_axis": u, "v_axis": v, "pl_u": pl_u, "pl_v": pl_v, "sv": sv}
    return ",".join(str(fields.get(name, 0)) for name in HEADER.split(","))


# Two replicates at para 1 and one at para 2, planes normal to x and z, at
# intensity 0.5; one row at intensity 0 that the default leaves out.
ROWS = [
    row(0, 0.5, 1, 0, "x", 1.0, 2.0, 3.2),   # lines along y, z
    row(0, 0.5, 1, 0, "z", 1.5, 1.5, 3.2),   # along x, y
    row(1, 0.5, 1, 0, "x", 1.25, 1.75, 3.4),
    row(1, 0.5, 1, 0, "z", 1.5, 1.25, 3.4),
    row(0, 0.5, 2, 0.8, "x", 2.5, 0.5, 3.5),
    row(0, 0.5, 2, 0.8, "z", 2.0, 2.5, 3.5),
    row(0, 0, 1, 0, "x", 9.0, 9.0, 9.0),
]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def load_tool(path):
    """The tool as a module (its name is not __main__, so it does not run)."""
    module = types.ModuleType("plot_stereology")
    module.__file__ = path
    # The helper it imports lies beside it.
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    with open(path) as stream:
        exec(compile(stream.read(), path, "exec"), module.__dict__)
    return module


def close(a, b):
    return math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-12)


def check_estimates(tool, path):
    """The series' means and sds, worked out by hand from ROWS."""
    points = tool.collect(tool.read_rows(path), "z", 0.5)
    check([p.strain for p in points] == [0.0, 0.8], "points not in order of strain")
    first, second = points
    check(close(first.exact, 3.3) and close(second.exact, 3.5), "exact sv not the rows' mean")
    # para 1, replicate 0: 2 P_L along x 3 (z plane), along y 2 (x plane) and
    # 3 (z plane), along z 4 (x plane); replicate 1: x 3, y 2.5 and 2.5, z 3.5.
    expected = {"along": [4.0, 3.5], "across": [(3.0 + 2.5) / 2, (3.0 + 2.5) / 2],
                "all": [(3.0 + 2.5 + 4.0) / 3, (3.0 + 2.5 + 3.5) / 3]}
    for name, values in expected.items():
        mean = sum(values) / len(values)
        sd = math.sqrt(sum((v - mean) ** 2 for v in values) / (len(values) - 1))
        got = first.estimates[name]
        check(close(got[0], mean) and close(got[1], sd),
              f"{name} at para 1: {got}, expected ({mean}, {sd})")
    # para 2, one replicate: x 4, y 5 and 5, z 1.
    for name, value in (("along", 1.0), ("across", 4.5), ("all", 10.0 / 3)):
        got = second.estimates[name]
        check(close(got[0], value) and math.isnan(got[1]),
              f"{name} at para 2 from one replicate: {got}, expected ({value}, nan)")
    # A stretch along x reads the same rows the other way.
    along_x = tool.collect(tool.read_rows(path), "x", 0.5)[0].estimates["along"][0]
    check(close(along_x, (3.0 + 3.0) / 2), f"along x at para 1: {along_x}")


def run(plot, *arguments):
    return subprocess.run([sys.executable, plot, *arguments], capture_output=True, text=True,
                          timeout=120)


def check_pictures(plot, directory, sections):
    png = os.path.join(directory, "plot.png")
    result = run(plot, sections, "-o", png, "--mode", "3")
    check(result.returncode == 0 and result.stderr == "", f"PNG: {result.stderr.strip()}")
    with open(png, "rb") as stream:
        head = stream.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", "no PNG written")
    check(struct.unpack(">II", head[16:24]) == (1000, 450), "the PNG is not 1000 x 450 pixels")
    svg = os.path.join(directory, "plot.svg")
    result = run(plot, sections, "-o", svg, "--axis", "z")
    check(result.returncode == 0, f"SVG: {result.stderr.strip()}")
    # Mathematical text is set with no-break spaces.
    words = "\n".join(ElementTree.parse(svg).getroot().itertext()).replace("\xa0", " ")
    for expected in ("along z", "across z", "over x, y, z", "exact", "intensity 0.5",
                     "2 replicates", "equivalent strain"):
        check(expected in words, f"SVG text lacks {expected!r}")


def svg_words(plot, directory, sections, *options):
    svg = os.path.join(directory, "labels.svg")
    result = run(plot, sections, "-o", svg, *options)
    check(result.returncode == 0, f"{options}: {result.stderr.strip()}")
    return "\n".join(ElementTree.parse(svg).getroot().itertext()).replace("\xa0", " ")


def check_labels_from_metadata(plot, directory):
    """The axis and the mode come from the metadata beside the file, which
    names the file by its length and SHA-256; the options override it."""
    sections = os.path.join(directory, "stretched-x.csv")
    text = ("\n".join([HEADER] + ROWS) + "\n").encode()
    with open(sections, "wb") as stream:
        stream.write(text)
    metadata = {"program": "tetrastereo-sweep", "content": "sections", "mode": 2,
                "deformation_axis": "x", "bytes": len(text),
                "sha256": hashlib.sha256(text).hexdigest()}
    with open(sections + ".json", "w") as stream:
        json.dump(metadata, stream)
    cases = (([], ("along x", "mode 2 (stretch x)")),
             (["--axis", "z"], ("along z", "mode 2 (stretch x)")),
             (["--mode", "3"], ("along z", "mode 3 (stretch z)")))
    for options, expected in cases:
        words = svg_words(plot, directory, sections, *options)
        for text_expected in expected:
            check(text_expected in words, f"{options}: the picture lacks {text_expected!r}")
    # Without metadata the axis follows --mode as the program defines it.
    bare = os.path.join(directory, "bare.csv")
    with open(bare, "wb") as stream:
        stream.write(text)
    for mode, axis in (("1", "x"), ("2", "x"), ("3", "z"), ("4", "x"), ("5", "z")):
        check(f"along {axis}" in svg_words(plot, directory, bare, "--mode", mode),
              f"--mode {mode}: not along {axis}")
    check("along z" in svg_words(plot, directory, bare), "no mode: not along z")
    # Metadata of another file (a pair that a crash separated) is refused.
    metadata["sha256"] = "0" * 64
    with open(sections + ".json", "w") as stream:
        json.dump(metadata, stream)
    target = os.path.join(directory, "separated.png")
    result = run(plot, sections, "-o", target)
    message = result.stderr.strip()
    check(result.returncode == 2 and "\n" not in message and "describes another file" in message,
          f"separated pair: status {result.returncode}, {message!r}")
    check(not os.path.exists(target), "separated pair: an image was written anyway")


def check_bad_inputs(plot, directory, sections):
    lines = [HEADER] + ROWS
    zero_sv = [HEADER] + [line.rsplit(",", 6)[0] + ",0," + ",".join(line.rsplit(",", 5)[1:])
                          for line in ROWS]
    cases = {
        "missing file": (None, []),
        "header only": (HEADER + "\n", []),
        "missing column": ("\n".join(line.replace(",pl_v", "") for line in lines[:1]) + "\n"
                           + "\n".join(ROWS) + "\n", []),
        "non-numeric": ("\n".join(lines).replace("3.5,0,0", "three,0,0", 1) + "\n", []),
        "no exact sv": ("\n".join(zero_sv) + "\n", []),
        "absent intensity": ("\n".join(lines) + "\n", ["--intensity", "0.25"]),
    }
    for name, (content, options) in cases.items():
        source = os.path.join(directory, name.replace(" ", "-") + ".csv")
        if content is not None:
            with open(source, "w") as stream:
                stream.write(content)
        target = os.path.join(directory, name.replace(" ", "-") + ".png")
        result = run(plot, source, "-o", target, *options)
        message = result.stderr.strip()
        check(result.returncode == 2, f"{name}: exit status {result.returncode} ({message})")
        check(message and "\n" not in message and "Traceback" not in message,
              f"{name}: expected one line on stderr, got {result.stderr!r}")
        check(not os.path.exists(target), f"{name}: an image was written anyway")
    result = run(plot, sections, "-o", os.path.join(directory, "plot.jpeg"))
    check(result.returncode == 2, "an unknown extension was accepted")


SUMMARY_ESTIMATES = ("na", "na_frame", "la", "pa", "pl_u", "pl_v", "sv_from_pl", "sv_from_la",
                     "lv_from_pa", "sv_cycloid", "intercept_u", "intercept_v", "mean_intercept",
                     "grain_size_number")
# The statistics of each estimate, as the program writes them: na has no
# exact value, and the means of the families' regions have the bulk's beside.
WITH_BULK = ("na_frame", "la", "pa", "pl_u", "pl_v", "sv_from_pl", "sv_from_la", "lv_from_pa")


def statistics(estimate):
    return (("_mean", "_se", "_count") + (("_exact",) if estimate != "na" else ())
            + (("_bulk",) if estimate in WITH_BULK else ()))


SUMMARY_HEADER = ("replicate,intensity,para,epsplain,von_mises_strain,family,axis,position,planes,"
                  "framed,sv,lv," + ",".join(f"{e}{s}" for e in SUMMARY_ESTIMATES
                                        for s in statistics(e)))


def summary_row(replicate, para, strain, family, axis, values):
    """values: estimate -> (mean, se, exact), the bulk's the exact one; the
    others nan."""
    sv = values.get("sv_cycloid", values.get("sv_from_pl", (math.nan,) * 3))[2]
    fields = [str(replicate), "0.3", str(para), str(strain), str(strain), family, axis, "nan", "4",
              "4", repr(sv), "1"]
    for estimate in SUMMARY_ESTIMATES:
        mean, se, exact = values.get(estimate, (math.nan, math.nan, math.nan))
        numbers = {"_mean": repr(mean), "_se": repr(se), "_count": "4", "_exact": repr(exact),
                   "_bulk": repr(exact)}
        fields += [numbers[s] for s in statistics(estimate)]
    return ",".join(fields)


def check_summary(plot, tool, directory):
    """A sections_summary.csv: the families' means pooled over replicates,
    worked out by hand, and the figure's labels in the unit of the sidecar."""
    rows = [summary_row(0, 1, 0.0, "random", "x",
                        {"la": (1.0, 0.1, 1.1), "sv_from_pl": (2.0, 0.2, 2.2)}),
            summary_row(1, 1, 0.0, "random", "x",
                        {"la": (1.2, 0.1, 1.1), "sv_from_pl": (2.4, 0.2, 2.2)}),
            summary_row(0, 1, 0.0, "vertical", "z", {"sv_cycloid": (2.1, 0.3, 2.2)}),
            summary_row(0, 1, 0.0, "fixed", "y", {"la": (9.0, math.nan, 1.1)}),
            summary_row(0, 2, 0.7, "random", "x", {"la": (1.5, 0.2, 1.4)}),
            summary_row(0, 2, 0.7, "vertical", "z", {"sv_cycloid": (2.6, 0.3, 2.5)})]
    path = os.path.join(directory, "sections_summary.csv")
    text = ("\n".join([SUMMARY_HEADER] + rows) + "\n").encode()
    with open(path, "wb") as stream:
        stream.write(text)
    with open(path + ".json", "w") as stream:
        json.dump({"content": "sections_summary", "mode": 3, "deformation_axis": "z",
                   "length_unit": "um", "bytes": len(text),
                   "sha256": hashlib.sha256(text).hexdigest()}, stream)
    families = tool.collect_summary(tool.read_summary(text.decode()), 0.3)
    check(set(families) == {("random", "x"), ("vertical", "z")}, f"families {set(families)}")
    strain, numbers = families[("random", "x")][0]
    mean, error, exact = numbers["la"]
    check(strain == 0.0 and close(mean, 1.1) and close(error, math.sqrt(0.02) / 2)
          and close(exact, 1.1), f"la pooled over two replicates: {numbers['la']}")
    check(math.isnan(numbers["pa"][0]), "pa given by no replicate is not nan")
    words = svg_words(plot, directory, path)
    for expected in ("1/µm", "cycloids, vertical sections about z", "planes normal to x",
                     "estimate / exact", "mode 3 (stretch z)", "2 replicates"):
        check(expected in words, f"summary picture lacks {expected!r}")
    # The vertical sections' rows of a sections.csv are left out of its
    # estimates along the axes.
    sections = os.path.join(directory, "with-vertical.csv")
    header = HEADER + ",family"
    vertical = row(0, 0.5, 1, 0, "x", 9.0, 9.0, 3.2).split(",")
    vertical[5] = vertical[7] = ""  # no axis, no u_axis
    lines = ([header] + [line + ",random" for line in ROWS]
             + [",".join(vertical) + ",vertical"])
    with open(sections, "w") as stream:
        stream.write("\n".join(lines) + "\n")
    points = tool.collect(tool.read_rows(sections), "z", 0.5)
    along = points[0].estimates["along"][0]
    check(len(points) == 2 and close(along, 3.75), f"the vertical section's row counted: {along}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plot", required=True, help="path of tools/plot-stereology")
    args = parser.parse_args()
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        print(f"test_plot_stereology: {sys.executable} has no matplotlib", file=sys.stderr)
        return SKIP
    plot = os.path.abspath(args.plot)
    with tempfile.TemporaryDirectory(prefix="plot-stereology-test-") as directory:
        sections = os.path.join(directory, "sections.csv")
        with open(sections, "w") as stream:
            stream.write("\n".join([HEADER] + ROWS) + "\n")
        try:
            check_estimates(load_tool(plot), sections)
            check_pictures(plot, directory, sections)
            check_bad_inputs(plot, directory, sections)
            check_labels_from_metadata(plot, directory)
            check_summary(plot, load_tool(plot), directory)
        except Failure as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
    print("plot-stereology: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
