#!/usr/bin/env python3
"""The orientation columns of tetrastereo-sweep's rows, computed a second way.

    python3 tests/tools/test_orientation_exact.py --sweep PATH
    TETRASTEREO_SWEEP=PATH python3 -m pytest tests/tools/test_orientation_exact.py

Everything is computed here in numpy from the step's matrix and its VTK file
alone, from the definitions:

- the principal stretches are the singular values of F; the axes are numpy's
  eigenvectors of F F^T, largest eigenvalue first, an eigenspace of equal
  eigenvalues spanned by the coordinate axes it holds in x, y, z order, axes
  1 and 2 with their largest component positive and axis 3 = axis 1 x axis 2;
- a grain is in the bulk when each of its 14 faces is shared: another grain
  has a face of the same points (a lattice point shared by several grains is
  written with the same bits for each); the bulk owns half of each of its
  grains' faces, and its volume is its grains' by the divergence theorem;
- over the bulk's triangles, c the cross product of two sides (A n = c/2):
  P_L along axis a is sum A |n.a| / V, Sv is sum A / V, the fabric tensor is
  sum A n n^T / sum A and its eigenvalues numpy's;
- the three parts solve P = M s for s, M the P_L per unit area of each pure
  part along axes 1, 2, 3, and are Sv s_i / sum s; fit_residual is
  (sum s - Sv) / Sv; the two degrees solve their two-part models about axis 1
  (parallel) and axis 3 (perpendicular).

Every column agrees to 1e-12, the parts (as fractions of sv), the residual and
the degrees to 1e-9. Exit status 0 on pass, 1 on a failed check, 77 if numpy or
vtk is missing.
"""

import argparse
import csv
import math
import os
import subprocess
import sys
import tempfile

try:
    import pytest
except ImportError:
    pytest = None

SKIP = 77
AXES = "xyz"
# The truncated octahedron's 24 corners, 36 edges and 14 faces; the file
# writes each face as a fan about its centroid, a triangle for each side (so
# two for each edge), over the corners and then the centroids.
GRAIN_VERTICES, GRAIN_EDGES, GRAIN_FACES = 24, 36, 14
GRAIN_TRIANGLES = 2 * GRAIN_EDGES
GRAIN_POINTS = GRAIN_VERTICES + GRAIN_FACES
FABRIC_ENTRIES = ((0, 0), (1, 1), (2, 2), (0, 1), (0, 2), (1, 2))

# P_L along axes 1, 2, 3 per unit area of each pure part: isotropic (E|n.a| =
# 1/2 for normals spread evenly over the sphere), planar (normals along axis
# 3) and linear (normals spread evenly over the circle normal to axis 1,
# E|cos| = 2/pi).
PART_PL = ((0.5, 0.0, 0.0), (0.5, 0.0, 2 / math.pi), (0.5, 1.0, 2 / math.pi))

# (name, sweep arguments): regular and perturbed boards in every mode, the
# same matrix from modes 4 and 5, and a board without a bulk.
CONFIGURATIONS = [
    ("regular mode 1", ("--board", "8,8,8", "--intensities", "0", "--scaling", "none",
                        "--mode", "1", "--para", "1,0.5,3")),
    ("regular mode 2", ("--board", "8,7,8", "--intensities", "0", "--scaling", "none",
                        "--mode", "2", "--para", "1,0.5,2")),
    ("regular mode 3 grain 1", ("--board", "8,8,7", "--grain", "1", "--intensities", "0",
                                "--scaling", "none", "--mode", "3", "--para", "0.25,4")),
    ("regular mode 4", ("--board", "8,8,8", "--intensities", "0", "--scaling", "none",
                        "--mode", "4", "--para=0,1,-2,16")),
    ("regular mode 5", ("--board", "8,8,8", "--intensities", "0", "--scaling", "none",
                        "--mode", "5", "--para", "1,4")),
    ("perturbed mode 4 philox", ("--board", "7,6,8", "--intensities", "0.4", "--scaling", "2",
                                 "--mode", "4", "--para=1,-2,16", "--rng", "philox")),
    ("perturbed mode 5 lcg15", ("--board", "7,7,7", "--intensities", "0.3", "--scaling", "4",
                                "--mode", "5", "--para", "1,3", "--seed", "9")),
    ("perturbed mode 3 grain 500", ("--board", "6,8,6", "--grain", "500", "--intensities",
                                    "0.5", "--scaling", "1", "--mode", "3", "--para", "1,2.5",
                                    "--rng", "philox")),
    ("no bulk", ("--board", "4,5,4", "--intensities", "0.2", "--mode", "4", "--para", "1")),
]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_close(name, measured, expected, tolerance, scale=0.0):
    """Within tolerance of the larger magnitude, or of scale near 0."""
    bound = tolerance * max(abs(measured), abs(expected), scale)
    check(abs(measured - expected) <= bound,
          f"{name}: {measured!r} against {expected!r} (difference {abs(measured - expected):.3g})")


# ---------------------------------------------------------------- the step's matrix

def deformation(mode, para):
    """F of each mode at para, acting on column vectors."""
    p = float(para)
    if mode == 1:
        return [[p, 0, 0], [0, 1, 0], [0, 0, 1 / p]]
    if mode == 2:
        return [[p, 0, 0], [0, 1 / math.sqrt(p), 0], [0, 0, 1 / math.sqrt(p)]]
    if mode == 3:
        return [[1 / math.sqrt(p), 0, 0], [0, 1 / math.sqrt(p), 0], [0, 0, p]]
    if mode == 4:
        return [[1, 0, p], [0, 1, 0], [0, 0, 1]]
    return [[p, 0, 16 / p], [0, 1, 0], [0, 0, p]]


def principal_axes(matrix):
    """The stretches and the right-handed frame of the axes, as the module's
    docstring defines them."""
    import numpy
    f = numpy.array(matrix, dtype=float)
    values, vectors = numpy.linalg.eigh(f @ f.T)
    order = numpy.argsort(-values, kind="stable")
    values, vectors = values[order], vectors[:, order]
    axes = []
    k = 0
    while k < 3:
        # The eigenvalues equal to this one, to rounding.
        group = [j for j in range(k, 3) if abs(values[j] - values[k]) <= 1e-12 * values[0]]
        if len(group) == 1:
            axes.append(vectors[:, k])
        else:
            space = vectors[:, group]
            held = [numpy.eye(3)[u] for u in range(3)
                    if numpy.linalg.norm(space.T @ numpy.eye(3)[u]) > 1 - 1e-12]
            check(len(held) == len(group), f"an eigenspace of F F^T that is no coordinate plane "
                                           f"for {matrix}")
            axes.extend(held)
        k += len(group)
    for k in (0, 1):
        largest = int(numpy.argmax(numpy.abs(axes[k])))
        if axes[k][largest] < 0:
            axes[k] = -axes[k]
    axes[2] = numpy.cross(axes[0], axes[1])
    return numpy.linalg.svd(f, compute_uv=False), numpy.array(axes)


# ---------------------------------------------------------------- the step files

def read_step(path):
    """Points (grain by grain, GRAIN_POINTS each), triangles and each triangle's face."""
    import vtk
    from vtk.util.numpy_support import vtk_to_numpy
    reader = vtk.vtkUnstructuredGridReader()
    reader.SetFileName(path)
    reader.ReadAllScalarsOn()
    reader.Update()
    check(reader.GetErrorCode() == 0, f"{path}: VTK reader error {reader.GetErrorCode()}")
    grid = reader.GetOutput()
    triangles = vtk_to_numpy(grid.GetCells().GetConnectivityArray()).reshape(-1, 3)
    return (vtk_to_numpy(grid.GetPoints().GetData()).astype(float), triangles.astype(int),
            vtk_to_numpy(grid.GetCellData().GetArray("grain")).astype(int),
            vtk_to_numpy(grid.GetCellData().GetArray("face")).astype(int))


def total(values):
    return math.fsum(values.ravel().tolist())


def bulk_of(points, triangles, grains, faces):
    """The bulk's triangles' cross products and its volume."""
    import numpy
    count = len(points) // GRAIN_POINTS
    check(len(triangles) == GRAIN_TRIANGLES * count and
          (grains == numpy.repeat(numpy.arange(count), GRAIN_TRIANGLES)).all(),
          f"triangles not {GRAIN_TRIANGLES} a grain, grain by grain")
    _, ids = numpy.unique(points + 0.0, axis=0, return_inverse=True)
    ids = ids.ravel()
    keys = {}
    for g in range(count):
        own = slice(GRAIN_TRIANGLES * g, GRAIN_TRIANGLES * (g + 1))
        numbers = sorted(set(faces[own].tolist()))
        check(len(numbers) == GRAIN_FACES, f"grain {g} has {len(numbers)} faces")
        for f in numbers:
            members = triangles[own][faces[own] == f]
            key = tuple(sorted(set(ids[members].ravel().tolist())))
            keys.setdefault(key, []).append(g)
    shared = numpy.zeros(count, dtype=int)
    for owners in keys.values():
        check(len(owners) <= 2, "a face of more than two grains")
        if len(owners) == 2:
            shared[owners] += 1
    inner = shared == GRAIN_FACES
    corners = points[triangles].reshape(count, GRAIN_TRIANGLES, 3, 3)
    cross = numpy.cross(corners[:, :, 1] - corners[:, :, 0], corners[:, :, 2] - corners[:, :, 0])
    # Divergence theorem about each grain's first point.
    relative = corners - points[GRAIN_POINTS * numpy.arange(count)][:, None, None, :]
    volumes = numpy.einsum("gti,gti->g", relative[:, :, 0],
                           numpy.cross(relative[:, :, 1], relative[:, :, 2])) / 6.0
    return cross[inner].reshape(-1, 3), total(volumes[inner]), int(inner.sum())


def expected_columns(matrix, cross, volume):
    """Every new column of one step from its matrix and its bulk."""
    import numpy
    stretches, axes = principal_axes(matrix)
    columns = {f"stretch_{k + 1}": stretches[k] for k in range(3)}
    columns.update({f"axis{k + 1}_{AXES[u]}": axes[k][u] for k in range(3) for u in range(3)})
    if volume == 0.0:
        return columns, None
    # Each bulk grain owns half of every face: A/2 = |c|/4.
    norms = numpy.sqrt((cross * cross).sum(axis=1))
    sv = total(norms) / 4 / volume
    pl = [total(numpy.abs(cross @ axes[k])) / 4 / volume for k in range(3)]
    tensor = numpy.array([[total(cross[:, i] * cross[:, j] / norms) for j in range(3)]
                          for i in range(3)]) / total(norms)
    eigenvalues = numpy.sort(numpy.linalg.eigvalsh(tensor))[::-1]
    parts = numpy.linalg.solve(numpy.array(PART_PL), numpy.array(pl))
    from_pl = float(parts.sum())
    columns.update({f"pl_{k + 1}": pl[k] for k in range(3)})
    columns.update({f"fabric_{AXES[i]}{AXES[j]}": tensor[i, j] for i, j in FABRIC_ENTRIES})
    columns.update({f"fabric_{k + 1}": eigenvalues[k] for k in range(3)})
    columns["anisotropy"] = 1 - eigenvalues[2] / eigenvalues[0]
    fractions = {"sv_isotropic": parts[0] / from_pl, "sv_planar": parts[1] / from_pl,
                 "sv_linear": parts[2] / from_pl}
    # Parallel: an isotropic part and one containing axis 1 (P_L 1/2 and 0
    # along it, 1/2 and 2/pi across); perpendicular: an isotropic part and one
    # normal to axis 3 (1/2 and 1 along it, 1/2 and 0 across).
    across = (pl[1] + pl[2]) / 2
    isotropic, oriented = numpy.linalg.solve([[0.5, 0.0], [0.5, 2 / math.pi]], [pl[0], across])
    parallel = oriented / (isotropic + oriented)
    across = (pl[0] + pl[1]) / 2
    isotropic, oriented = numpy.linalg.solve([[0.5, 1.0], [0.5, 0.0]], [pl[2], across])
    perpendicular = oriented / (isotropic + oriented)
    derived = {**fractions, "fit_residual": (from_pl - sv) / sv,
               "orientation_parallel": parallel, "orientation_perpendicular": perpendicular}
    return columns, (sv, derived)


# ---------------------------------------------------------------- running

def run_sweep(sweep, directory, arguments):
    result = subprocess.run([sweep, "--quiet", *arguments, "--vtk", "steps", "--output",
                             "rows.csv"], cwd=directory, capture_output=True, text=True)
    check(result.returncode == 0, f"sweep {' '.join(arguments)} ended with "
                                  f"{result.returncode}: {result.stderr}")
    with open(os.path.join(directory, "rows.csv"), newline="") as stream:
        return list(csv.DictReader(stream))


def option(arguments, name, default):
    for i, argument in enumerate(arguments):
        if argument == name:
            return arguments[i + 1]
        if argument.startswith(name + "="):
            return argument[len(name) + 1:]
    return default


def check_configuration(sweep, name, arguments):
    mode = int(option(arguments, "--mode", "3"))
    with tempfile.TemporaryDirectory() as work:
        rows = run_sweep(sweep, work, arguments)
        for row in rows:
            step = f"{name}, intensity {row['intensity']} para {row['para']}"
            path = os.path.join(work, "steps",
                                f"step-{row['replicate']}-{row['intensity']}-{row['para']}.vtk")
            cross, volume, bulk = bulk_of(*read_step(path))
            check(bulk == int(row["bulk_grains"]),
                  f"{step}: {bulk} bulk grains found, the row has {row['bulk_grains']}")
            columns, derived = expected_columns(deformation(mode, row["para"]), cross, volume)
            for column, value in columns.items():
                check_close(f"{step}: {column}", float(row[column]), float(value), 1e-12, 1.0)
            if derived is None:
                for column in ("pl_1", "sv_isotropic", "fit_residual", "fabric_xx", "fabric_1",
                               "anisotropy", "orientation_parallel"):
                    check(row[column] == "nan", f"{step}: {column} {row[column]} without a bulk")
                continue
            sv, others = derived
            for column, value in others.items():
                measured = float(row[column])
                if column.startswith("sv_"):
                    measured /= sv
                check_close(f"{step}: {column}", measured, float(value), 1e-9, 1.0)


def test_rows_against_the_step_files(sweep):
    for name, arguments in CONFIGURATIONS:
        check_configuration(sweep, name, arguments)


def test_axes_of_the_modes(sweep=None):
    """This computation's own axes where they are known by hand."""
    import numpy
    for matrix, expected in (([[1, 0, 0], [0, 1, 0], [0, 0, 1]], numpy.eye(3)),
                             (deformation(3, 4), [[0, 0, 1], [1, 0, 0], [0, 1, 0]]),
                             (deformation(1, 0.25), [[0, 0, 1], [0, 1, 0], [-1, 0, 0]])):
        _, axes = principal_axes(matrix)
        check(numpy.abs(axes - numpy.array(expected, dtype=float)).max() == 0,
              f"axes of {matrix}: {axes.tolist()}")
    theta = math.atan2(2.0, 1.0) / 2                  # simple shear 1: tan 2 theta = 2
    _, axes = principal_axes(deformation(4, 1))
    check(numpy.abs(axes[0] - [math.cos(theta), 0, math.sin(theta)]).max() < 1e-15,
          f"the shear's first axis {axes[0].tolist()}")


TESTS = [test_axes_of_the_modes, test_rows_against_the_step_files]

if pytest is not None:
    @pytest.fixture(scope="module")
    def sweep():
        pytest.importorskip("numpy")
        pytest.importorskip("vtk")
        path = os.environ.get("TETRASTEREO_SWEEP", os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "release",
            "tetrastereo-sweep"))
        if not os.path.exists(path):
            pytest.skip(f"no program at {path}: set TETRASTEREO_SWEEP")
        return os.path.abspath(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sweep", required=True)
    options = parser.parse_args()
    for module in ("numpy", "vtk"):
        try:
            __import__(module)
        except ImportError:
            print(f"skipped: {sys.executable} cannot import {module}")
            return SKIP
    failed = 0
    for test in TESTS:
        try:
            test(os.path.abspath(options.sweep))
            print(f"passed {test.__name__}")
        except Failure as failure:
            failed += 1
            print(f"FAILED {test.__name__}: {failure}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
