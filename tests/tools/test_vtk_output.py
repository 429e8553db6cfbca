#!/usr/bin/env python3
"""End-to-end test of tetrastereo-sweep --vtk and of tools/render-aggregate.

    python3 tests/tools/test_vtk_output.py files --sweep PATH
    python3 tests/tools/test_vtk_output.py render --sweep PATH --render tools/render-aggregate

files: small runs write text and binary step files, read back with VTK's own
vtkUnstructuredGridReader and with meshio (both needed), and the file series
of the steps of each aggregate along the deformation path. render: the picture
of a plane and of a folded aggregate, read by either reader (matplotlib,
meshio and vtk needed). Exit status 0 on pass, 1 on a failed check, 77 if a
module is missing.
"""

import argparse
import csv
import os
import subprocess
import sys
import tempfile

SKIP = 77
BOARD = (3, 3, 4)
GRAIN_COLUMNS = ["grain", "i", "j", "k", "center_x", "center_y", "center_z", "volume",
                 "surface_area", "crease_length", "diagonal_length", "in_bulk", "nonstar",
                 "broken", "degenerate", "fault"]
# A grain's surface: the truncated octahedron's 24 corners and then its 14
# faces' centroids, each face a fan about its centroid, a triangle for each of
# its sides, so two for each of the 36 edges.
GRAIN_VERTICES, GRAIN_EDGES, GRAIN_FACES = 24, 36, 14
GRAIN_TRIANGLES = 2 * GRAIN_EDGES
GRAIN_POINTS = GRAIN_VERTICES + GRAIN_FACES


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def walk(nx, ny, nz):
    """The grains in walk order: i, j, k all even or all odd, k innermost."""
    return [(i, j, k) for i in range(nx) for j in range(ny) for k in range(nz)
            if i % 2 == j % 2 == k % 2]


def run_sweep(sweep, directory, *arguments):
    result = subprocess.run([sweep, "--quiet", *arguments], cwd=directory,
                            capture_output=True, text=True)
    check(result.returncode == 0, f"sweep {arguments} ended with {result.returncode}: "
                                  f"{result.stderr}")
    return result.stdout


def read_with_vtk(path):
    import vtk
    from vtk.util.numpy_support import vtk_to_numpy
    reader = vtk.vtkUnstructuredGridReader()
    reader.SetFileName(path)
    reader.ReadAllScalarsOn()
    reader.Update()
    check(reader.GetErrorCode() == 0, f"{path}: VTK reader error {reader.GetErrorCode()}")
    grid = reader.GetOutput()
    types = vtk_to_numpy(grid.GetCellTypesArray())
    check((types == vtk.VTK_TRIANGLE).all(), f"{path}: cells other than triangles")
    offsets = vtk_to_numpy(grid.GetCells().GetOffsetsArray())
    check((offsets[1:] - offsets[:-1] == 3).all(), f"{path}: a cell of other than 3 points")
    scalars = {}
    for name in ("grain", "face", "folded"):
        array = grid.GetCellData().GetArray(name)
        check(array is not None, f"{path}: VTK finds no cell scalars {name}")
        scalars[name] = vtk_to_numpy(array)
    fields = {}
    for index in range(grid.GetFieldData().GetNumberOfArrays()):
        array = grid.GetFieldData().GetArray(index)
        check(array.GetNumberOfTuples() == 1 and array.GetNumberOfComponents() == 1,
              f"{path}: field {array.GetName()} holds more than one value")
        fields[array.GetName()] = array.GetTuple1(0)
    return {"title": reader.GetHeader(), "fields": fields,
            "points": vtk_to_numpy(grid.GetPoints().GetData()),
            "triangles": vtk_to_numpy(grid.GetCells().GetConnectivityArray()).reshape(-1, 3),
            "scalars": scalars}


def read_with_meshio(path):
    import meshio
    mesh = meshio.read(path, file_format="vtk")
    check([block.type for block in mesh.cells] == ["triangle"],
          f"{path}: meshio finds cells {[block.type for block in mesh.cells]}")
    return {"points": mesh.points, "triangles": mesh.cells[0].data,
            "scalars": {name: mesh.cell_data[name][0].ravel() for name in ("grain", "face",
                                                                            "folded")}}


def grain_volumes_and_areas(points, triangles, grains):
    """The volume enclosed by each grain's triangles, about its first point,
    and their area."""
    import numpy
    volumes, areas = numpy.zeros(grains.max() + 1), numpy.zeros(grains.max() + 1)
    for grain in range(len(volumes)):
        corners = points[triangles[grains == grain]]
        corners = corners - points[GRAIN_POINTS * grain]
        volumes[grain] = numpy.einsum("ij,ij->i", corners[:, 0],
                                      numpy.cross(corners[:, 1], corners[:, 2])).sum() / 6
        doubled = numpy.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0])
        areas[grain] = numpy.sqrt((doubled * doubled).sum(axis=1)).sum() / 2
    return volumes, areas


def read_grain_table(path):
    with open(path, newline="") as stream:
        rows = list(csv.reader(stream))
    check(rows[0] == GRAIN_COLUMNS, f"{path}: header {rows[0]}")
    return rows[1:]


def check_grain_metadata(path, step, picture):
    """The grain table's metadata: the step, the unit of every column, and
    the length and SHA-256 of the table beside it."""
    import hashlib
    import json
    with open(path + ".json", encoding="utf-8") as stream:
        metadata = json.load(stream)
    with open(path, "rb") as stream:
        table = stream.read()
    check(metadata["content"] == "grains", f"{path}.json: content {metadata['content']}")
    check(metadata["step"] == step, f"{path}.json: step {metadata['step']}, not {step}")
    check(metadata["picture"] == picture, f"{path}.json: picture {metadata['picture']}")
    check([column["name"] for column in metadata["columns"]] == GRAIN_COLUMNS,
          f"{path}.json: columns")
    check({column["name"]: column["unit"] for column in metadata["columns"]}["volume"] ==
          "length^3", f"{path}.json: the volume's unit")
    check(metadata["bytes"] == len(table) and
          metadata["sha256"] == hashlib.sha256(table).hexdigest(),
          f"{path}.json: describes another file than {path}")


def check_step(directory, name, title):
    """One step file read by both readers, against its grain table."""
    import numpy
    path = os.path.join(directory, name)
    grains = walk(*BOARD)
    n = len(grains)
    by_vtk = read_with_vtk(path)
    by_meshio = read_with_meshio(path)
    check(by_vtk["title"] == title, f"{path}: title {by_vtk['title']!r}, not {title!r}")
    # The unit of length and the step in the field data: name step-R-I-P.vtk.
    replicate, intensity, para = name[len("step-"):-len(".vtk")].split("-")
    fields = {"grain_size": 5.0, "replicate": float(replicate), "intensity": float(intensity),
              "para": float(para)}
    check(by_vtk["fields"] == fields, f"{path}: field data {by_vtk['fields']}, not {fields}")
    for reading, reader in ((by_vtk, "vtk"), (by_meshio, "meshio")):
        check(reading["points"].shape == (GRAIN_POINTS * n, 3),
              f"{path}: {reader} reads {reading['points'].shape} points for {n} grains")
        check(reading["triangles"].shape == (GRAIN_TRIANGLES * n, 3),
              f"{path}: {reader} reads {reading['triangles'].shape} triangles for {n} grains")
        scalars = reading["scalars"]
        check((scalars["grain"] == numpy.repeat(numpy.arange(n), GRAIN_TRIANGLES)).all(),
              f"{path}: {reader}: grain numbers out of walk order")
        check(((scalars["face"] >= 1) & (scalars["face"] <= 14)).all(),
              f"{path}: {reader}: face numbers outside 1 to 14")
        check(set(numpy.unique(scalars["folded"])) <= {0, 1}, f"{path}: {reader}: folded values")
        # Each grain its own surface: its triangles use only its own points.
        check((reading["triangles"] // GRAIN_POINTS == scalars["grain"][:, None]).all(),
              f"{path}: {reader}: a triangle uses another grain's points")
    check(numpy.array_equal(by_vtk["points"], by_meshio["points"]), f"{path}: points differ")
    check(numpy.array_equal(by_vtk["triangles"], by_meshio["triangles"]),
          f"{path}: triangles differ")
    for scalar in ("grain", "face", "folded"):
        check(numpy.array_equal(by_vtk["scalars"][scalar], by_meshio["scalars"][scalar]),
              f"{path}: {scalar} differs between the readers")

    table_path = os.path.join(directory, name.replace("step-", "grains-").replace(".vtk", ".csv"))
    table = read_grain_table(table_path)
    check_grain_metadata(table_path, {"replicate": int(replicate), "intensity": float(intensity),
                                      "para": float(para)}, name)
    check([row[:4] for row in table] == [[str(g), str(i), str(j), str(k)]
                                         for g, (i, j, k) in enumerate(grains)],
          f"{path}: grain table rows out of walk order")
    volumes, areas = grain_volumes_and_areas(by_meshio["points"], by_meshio["triangles"],
                                             by_meshio["scalars"]["grain"])
    volume, area = GRAIN_COLUMNS.index("volume"), GRAIN_COLUMNS.index("surface_area")
    for grain, row in enumerate(table):
        for name, measured, column in (("encloses", volumes, volume),
                                       ("has the area", areas, area)):
            expected = float(row[column])
            check(abs(measured[grain] - expected) <= 1e-12 * abs(expected),
                  f"{path}: grain {grain} {name} {measured[grain]!r}, the table says {row[column]}")
    return by_vtk


def check_files(sweep):
    import numpy
    with tempfile.TemporaryDirectory() as work:
        arguments = ["--board", ",".join(map(str, BOARD)), "--intensities", "0,0.5",
                     "--mode", "4", "--para", "0,0.75"]
        rows = run_sweep(sweep, work, *arguments, "--vtk", "text")
        check(run_sweep(sweep, work, *arguments, "--vtk", "binary", "--vtk-binary") == rows,
              "binary pictures changed the rows")
        steps = [f"0-{intensity}-{para}" for intensity in ("0", "0.5") for para in ("0", "0.75")]
        for form in ("text", "binary"):
            names = sorted(os.listdir(os.path.join(work, form)))
            check(names == sorted([f"step-{s}.vtk" for s in steps] +
                                  [f"grains-{s}.csv" for s in steps] +
                                  [f"grains-{s}.csv.json" for s in steps] +
                                  [f"steps-0-{i}.vtk.series" for i in ("0", "0.5")]),
                  f"{form}: files {names}")
        for step in steps:
            intensity, para = step.split("-")[1:]
            title = (f"tetrastereo-sweep board {','.join(map(str, BOARD))} grain 5 mode 4 "
                     f"scaling 1 seed 1; step replicate 0 intensity {intensity} para {para}")
            text = check_step(os.path.join(work, "text"), f"step-{step}.vtk", title)
            binary = check_step(os.path.join(work, "binary"), f"step-{step}.vtk", title)
            check(numpy.array_equal(text["points"], binary["points"]),
                  f"{step}: text and binary points differ")
            check(numpy.array_equal(text["scalars"]["folded"], binary["scalars"]["folded"]),
                  f"{step}: text and binary folded flags differ")
        with open(os.path.join(work, "text", "step-0-0.5-0.75.vtk"), "rb") as stream:
            check(stream.read().split(b"\n")[2] == b"ASCII", "text file not ASCII")
        with open(os.path.join(work, "binary", "step-0-0.5-0.75.vtk"), "rb") as stream:
            check(stream.read().split(b"\n")[2] == b"BINARY", "binary file not BINARY")


def read_series(path):
    """A file series as ParaView reads it: (time, file) in the order given."""
    import json
    with open(path, encoding="utf-8") as stream:
        series = json.load(stream)
    check(series.get("file-series-version") == "1.0", f"{path}: version {series}")
    return [(entry["time"], entry["name"]) for entry in series["files"]]


def check_series(sweep):
    """Along the path, each aggregate's series names the steps drawn in order
    of para, which is each file's time; and every step's corners are the
    identity step's, each coordinate the three products of the step's
    matrix summed left to right (the centroids are means of the step's own
    corners, so F moves them only to rounding)."""
    import numpy
    with tempfile.TemporaryDirectory() as work:
        run_sweep(sweep, work, "--board", ",".join(map(str, BOARD)), "--intensities", "0.5,-0.25",
                  "--para", "2,1,3,0.5", "--replicates", "2", "--rng", "philox", "--path",
                  "--vtk", "v", "--vtk-binary", "--vtk-steps", "3,1,0.5")
        names = sorted(name for name in os.listdir(os.path.join(work, "v"))
                       if name.endswith(".series"))
        aggregates = [f"{r}-{i}" for r in (0, 1) for i in ("-0.25", "0.5")]
        check(names == sorted(f"steps-{a}.vtk.series" for a in aggregates), f"series {names}")
        for aggregate in aggregates:
            path = os.path.join(work, "v", f"steps-{aggregate}.vtk.series")
            series = read_series(path)
            check(series == [(para, f"step-{aggregate}-{text}.vtk")
                             for para, text in ((0.5, "0.5"), (1, "1"), (3, "3"))],
                  f"{path}: {series}")
            points = {}
            for time, name in series:
                reading = read_with_vtk(os.path.join(work, "v", name))
                check(reading["fields"]["para"] == time, f"{name}: para, not time {time}")
                points[time] = reading["points"].reshape(-1, GRAIN_POINTS, 3)[:, :GRAIN_VERTICES]
                points[time] = points[time].reshape(-1, 3)
            undeformed = points[1]
            for para in (0.5, 3):
                shrink = 1.0 / numpy.sqrt(para)
                matrix = numpy.array([[shrink, 0.0, 0.0], [0.0, shrink, 0.0], [0.0, 0.0, para]])
                x, y, z = undeformed[:, 0], undeformed[:, 1], undeformed[:, 2]
                image = numpy.stack([row[0] * x + row[1] * y + row[2] * z for row in matrix],
                                    axis=1)
                check(numpy.array_equal(points[para], image),
                      f"{aggregate}: para {para} is not the identity step's aggregate deformed")


def magenta_rows(path):
    """The picture's shape and how many of its pixel rows hold the folded marks' colour."""
    import matplotlib.image
    image = matplotlib.image.imread(path)
    red, green, blue = image[..., 0], image[..., 1], image[..., 2]
    return image.shape, int(((red > 0.8) & (green < 0.3) & (blue > 0.8)).any(axis=1).sum())


def render(tool, *arguments):
    return subprocess.run([sys.executable, tool, *arguments], capture_output=True, text=True)


def check_render(sweep, tool):
    with tempfile.TemporaryDirectory() as work:
        # Unperturbed, unscaled and stretched: every face stays plane.
        run_sweep(sweep, work, "--board", "4,4,4", "--intensities", "0", "--scaling", "none",
                  "--para", "2", "--vtk", "plane")
        run_sweep(sweep, work, "--board", "4,4,4", "--intensities", "0.5", "--para", "2",
                  "--vtk", "folded", "--vtk-binary")
        pictures = {}
        for step, reader in (("plane", "meshio"), ("folded", "meshio"), ("folded", "vtk")):
            picture = os.path.join(work, f"{step}-{reader}.png")
            result = render(tool, os.path.join(work, step, "step-0-0.5-2.vtk" if step == "folded"
                                               else "step-0-0-2.vtk"),
                            "-o", picture, "--reader", reader, "--width", "5", "--height", "4",
                            "--dpi", "80")
            check(result.returncode == 0, f"render {step} with {reader}: {result.stderr}")
            shape, magenta = magenta_rows(picture)
            check(shape[:2] == (320, 400), f"{picture}: {shape}")
            pictures[(step, reader)] = magenta
        # The legend's line is magenta in both, a few rows high.
        check(pictures[("plane", "meshio")] <= 3, "folded marks on a plane aggregate")
        check(pictures[("folded", "meshio")] > 100, "no folded marks on a folded aggregate")
        with open(os.path.join(work, "folded-meshio.png"), "rb") as a, \
                open(os.path.join(work, "folded-vtk.png"), "rb") as b:
            check(a.read() == b.read(), "the two readers give different pictures")

        not_vtk = os.path.join(work, "rows.csv")
        with open(not_vtk, "w") as stream:
            stream.write("replicate,intensity\n")
        for source in (not_vtk, os.path.join(work, "missing.vtk")):
            result = render(tool, source, "-o", os.path.join(work, "bad.png"))
            check(result.returncode == 2, f"render {source}: status {result.returncode}")
            check(result.stderr.count("\n") == 1 and source in result.stderr,
                  f"render {source}: {result.stderr!r}")
        check(sorted(name for name in os.listdir(work) if name.endswith(".png")) ==
              ["folded-meshio.png", "folded-vtk.png", "plane-meshio.png"],
              f"pictures left: {os.listdir(work)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=("files", "render"))
    parser.add_argument("--sweep", required=True)
    parser.add_argument("--render")
    options = parser.parse_args()
    modules = ["numpy", "vtk", "meshio"] + (["matplotlib"] if options.what == "render" else [])
    for module in modules:
        try:
            __import__(module)
        except ImportError:
            print(f"skipped: {sys.executable} cannot import {module}")
            return SKIP
    try:
        if options.what == "files":
            check_files(options.sweep)
            check_series(options.sweep)
        else:
            check_render(options.sweep, options.render)
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
