#!/usr/bin/env python3
"""End-to-end test of the virtual micrographs of tetrastereo-sweep --sections.

    python3 tests/tools/test_section_pictures.py --sweep PATH

Runs a small sweep with sections and reads every picture back as XML: one
path per grain, coloured as tools/render-aggregate colours the grain (with
matplotlib's own palette, when this interpreter has matplotlib), the
counting window drawn with the shape of the row's window, at most ten test
lines each way, at least as many dots as triple points counted, and the
caption naming the step and the plane. Where rsvg-convert is installed each
picture is also rendered to PNG. Exit status 0 on pass, 1 on a failed check.
"""

import argparse
import csv
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

SVG = "{http://www.w3.org/2000/svg}"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def grain_colours():
    """Grain number -> colour, from matplotlib's tab20 as render-aggregate picks it."""
    try:
        import matplotlib
    except ImportError:
        return None
    palette = matplotlib.colormaps["tab20"]
    return lambda grain: matplotlib.colors.to_hex(palette(grain * 7 % 20)[:3])


def check_picture(path, row, colours, renderer):
    try:
        root = ElementTree.parse(path).getroot()
    except ElementTree.ParseError as error:
        raise Failure(f"{path} is not well-formed XML: {error}")
    name = os.path.basename(path)
    check(root.tag == SVG + "svg", f"{name}: root element {root.tag}")
    width, height = float(root.get("width")), float(root.get("height"))
    check(root.get("viewBox") == f"0 0 {root.get('width')} {root.get('height')}",
          f"{name}: viewBox {root.get('viewBox')} does not match the size")
    check(600 < width < 2000 and 600 < height < 2000, f"{name}: size {width} x {height}")

    grains = [element for element in root.iter(SVG + "path")]
    numbers = [int(element.get("id").removeprefix("grain-")) for element in grains]
    check(len(numbers) == len(set(numbers)) and len(numbers) > 10,
          f"{name}: {len(numbers)} profiles, {len(set(numbers))} different grains")
    if colours is not None:
        for element, grain in zip(grains, numbers):
            check(element.get("fill") == colours(grain),
                  f"{name}: grain {grain} filled {element.get('fill')}, expected {colours(grain)}")

    windows = [element for element in root.iter(SVG + "rect") if element.get("stroke-dasharray")]
    check(len(windows) == 1, f"{name}: {len(windows)} dashed windows")
    drawn = float(windows[0].get("width")) / float(windows[0].get("height"))
    counted = float(row["window_width"]) / float(row["window_height"])
    check(abs(drawn / counted - 1) < 0.01, f"{name}: window drawn {drawn:.4f} wide per height, "
          f"counted {counted:.4f}")
    lines = list(root.iter(SVG + "line"))
    check(4 <= len(lines) <= 20, f"{name}: {len(lines)} test lines drawn")
    dots = list(root.iter(SVG + "circle"))
    check(len(dots) >= int(row["triple_points"]) > 0,
          f"{name}: {len(dots)} dots for {row['triple_points']} triple points in the window")

    words = "\n".join(root.itertext())
    step = f"step: replicate {row['replicate']}, intensity {row['intensity']}, para {row['para']}"
    for expected in ("tetrastereo-sweep board 6,5,7 grain 5 mode 3 scaling 4 seed 1", step,
                     f"plane {row['axis']} = ", f"{row['u_axis']} across, {row['v_axis']} up",
                     f"{row['profiles']} profiles inside it and {row['cut_profiles']} cut"):
        check(expected in words, f"{name}: caption lacks {expected!r}")

    if renderer:
        png = path + ".png"
        result = subprocess.run([renderer, path, "-o", png], capture_output=True, text=True,
                                timeout=120)
        check(result.returncode == 0, f"rsvg-convert {name}: {result.stderr.strip()}")
        with open(png, "rb") as stream:
            check(stream.read(8) == b"\x89PNG\r\n\x1a\n", f"rsvg-convert {name}: no PNG")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sweep", required=True, help="path of tetrastereo-sweep")
    args = parser.parse_args()
    colours = grain_colours()
    renderer = shutil.which("rsvg-convert")
    with tempfile.TemporaryDirectory(prefix="section-pictures-test-") as directory:
        command = [os.path.abspath(args.sweep), "--board", "6,5,7", "--intensities", "0,0.5",
                   "--scaling", "4", "--para", "1,2", "--quiet", "--output", "rows.csv",
                   "--sections", "cuts"]
        try:
            result = subprocess.run(command, cwd=directory, capture_output=True, text=True,
                                    timeout=300)
            check(result.returncode == 0, f"{' '.join(command)}: {result.stderr.strip()}")
            cuts = os.path.join(directory, "cuts")
            with open(os.path.join(cuts, "sections.csv"), newline="") as stream:
                rows = list(csv.DictReader(stream))
            check(len(rows) == 12, f"{len(rows)} rows in sections.csv")
            for row in rows:
                name = (f"section-{row['replicate']}-{row['intensity']}-{row['para']}-"
                        f"{row['axis']}.svg")
                check_picture(os.path.join(cuts, name), row, colours, renderer)
        except Failure as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
    print("section pictures: all checks passed"
          + ("" if colours else " (colours not checked: no matplotlib)")
          + ("" if renderer else " (not rendered: no rsvg-convert)"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
