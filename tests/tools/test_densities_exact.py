#!/usr/bin/env python3
"""The stereological densities of tetrastereo-sweep's rows, computed a second way.

    python3 tests/tools/test_densities_exact.py --sweep PATH [--group packing|rows]
    TETRASTEREO_SWEEP=PATH python3 -m pytest tests/tools/test_densities_exact.py

Every quantity is computed here in numpy from a step's VTK file alone: shared
faces and triple edges are found by matching the grains' lattice points by
their coordinates (a lattice point shared by several grains is written with
the very same bits for each), fan diagonals are the triangle sides inside a
face's outline, and a diagonal is folded where its two triangles are out of
one plane.

packing: this computation against closed forms of the regular packing, against
exact counts of shared faces and triple edges on a finite regular board, and
the von Mises strain against its closed forms. rows: the program's columns
against this computation for a table of configurations. Exit status 0 on
pass, 1 on a failed check, 77 if numpy or vtk is missing.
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
SQRT2, SQRT3 = math.sqrt(2.0), math.sqrt(3.0)
AXES = "xyz"
DENSITY_COLUMNS = (["volume", "sv", "lv"] + [f"{name}_{axis}" for name in ("pl", "la", "pa")
                                              for axis in AXES]
                   + ["orientation_parallel", "orientation_perpendicular", "von_mises_strain"])
# Sines of the angle between the two triangles at a diagonal: on the boards
# of this test a plane face stays below 2e-14 under rounding (grain size 500,
# sheared 16-fold), a perturbed one is bent by more than 6e-5, so the bound
# between them decides nothing by chance.
FLAT_SINE = 1e-8


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def relative_difference(a, b):
    return abs(a - b) / max(abs(a), abs(b)) if a != b else 0.0


def check_close(name, measured, expected, relative, absolute=0.0):
    check(abs(measured - expected) <= max(relative * max(abs(measured), abs(expected)), absolute),
          f"{name}: {measured!r} against {expected!r} (relative difference "
          f"{relative_difference(measured, expected):.3g})")


# ---------------------------------------------------------------- deformation

def deformation(mode, para):
    """The step's matrix F, acting on column vectors."""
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


def von_mises_by_eigenvalues(matrix):
    import numpy
    f = numpy.array(matrix, dtype=float)
    logarithms = numpy.log(numpy.sqrt(numpy.linalg.eigvalsh(f @ f.T)))
    deviation = logarithms - logarithms.mean()
    return math.sqrt(2.0 / 3.0 * float((deviation * deviation).sum()))


def von_mises_closed_form(mode, para):
    """None in mode 5, which has none."""
    p = float(para)
    if mode == 1:
        return 2.0 / SQRT3 * abs(math.log(p))
    if mode in (2, 3):
        return abs(math.log(p))
    if mode == 4:
        return 2.0 / SQRT3 * math.asinh(abs(p) / 2.0)
    return None


def main_axis(mode):
    return 2 if mode in (3, 5) else 0


def orientation_degrees(pl, mode):
    """Degrees of orientation of surfaces containing and normal to the main axis."""
    a = main_axis(mode)
    parallel = pl[a]
    perpendicular = (pl[(a + 1) % 3] + pl[(a + 2) % 3]) / 2.0
    return ((perpendicular - parallel) / (perpendicular - parallel + 4.0 / math.pi * parallel),
            (parallel - perpendicular) / (parallel + perpendicular))


# ---------------------------------------------------------------- the regular packing

def regular_packing(d):
    """Closed forms of the infinite regular packing of cube edge d, worked out by hand.

    Per cell (volume d^3/2), each face shared by two cells and each edge by
    three: 3 squares of d^2/8, one normal to each axis; 4 hexagons of
    3*sqrt(3)*d^2/16 with normals (+-1,+-1,+-1)/sqrt(3); 12 edges of
    d*sqrt(2)/4 along the six <110> directions, two each.
    """
    sv = 3.0 * (1.0 + 2.0 * SQRT3) / (4.0 * d)        # (3d^2/8 + 3 sqrt3 d^2/4) / (d^3/2)
    lv = 6.0 * SQRT2 / (d * d)                        # 3 sqrt2 d / (d^3/2)
    pl = 7.0 / (4.0 * d)                              # (d^2/8 + 4 (3d^2/16)) / (d^3/2)
    la = (1.0 + 3.0 * SQRT2) / (2.0 * d)              # (2 d^2/8 + 4 (3 sqrt2 d^2/16)) / (d^3/2)
    pa = 4.0 / (d * d)                                # 8 (d sqrt2/4)(1/sqrt2) / (d^3/2)
    return {"volume_per_grain": d ** 3 / 2.0, "sv": sv, "lv": lv, "pl": pl, "la": la, "pa": pa,
            "pl_ratio": 14.0 / (3.0 * (1.0 + 2.0 * SQRT3)),
            "la_ratio": 8.0 * (1.0 + 3.0 * SQRT2) / (3.0 * math.pi * (1.0 + 2.0 * SQRT3)),
            "pa_ratio": 2.0 * SQRT2 / 3.0}


def finite_board_counts(m):
    """Shared squares, shared hexagons and triple edges of the regular board of
    2m x 2m x 2m index positions (2 m^3 grains), counted by hand.

    Squares: per axis and parity m^2 (m - 1) neighbour pairs. Hexagons: an
    even grain and an odd one 1 apart on every axis; per axis 2m - 1 of the
    index pairs fit. Triple edges: each edge is a side of the square of two
    same-parity neighbours and faces the one grain of the other parity next
    to both; per square 2m - 1 of those fit along each of the two other axes,
    summed over the square's position.
    """
    return 6 * m * m * (m - 1), (2 * m - 1) ** 3, 6 * (m - 1) * (2 * m - 1) ** 2


def walk(nx, ny, nz):
    """The grains in walk order: i, j, k all even or all odd, k innermost."""
    return [(i, j, k) for i in range(nx) for j in range(ny) for k in range(nz)
            if i % 2 == j % 2 == k % 2]


def board_pieces(board, d):
    """Area vectors of the shared faces and vectors of the triple edges of a
    regular, undeformed board, from the grain indices alone (no geometry).

    The grain (i, j, k) is centred at (i + 1, j + 1, k + 1) d/2. Grains 2 apart
    along an axis share a square of d^2/8 normal to it; grains 1 apart along
    every axis share a hexagon of area vector 3 d^2/16 (s1, s2, s3). The edge
    of grains P, P + 2 e_a and P + e_a + s_b e_b + s_c e_c runs between the
    corners d/4 s_b e_b and d/4 s_c e_c of their square.
    """
    import numpy
    grains = set(walk(*board))
    faces, edges = [], []
    for grain in grains:
        for a in range(3):
            step = [0, 0, 0]
            step[a] = 2
            partner = tuple(g + s for g, s in zip(grain, step))
            if partner in grains:
                normal = [0.0, 0.0, 0.0]
                normal[a] = d * d / 8.0
                faces.append(normal)
                b, c = (a + 1) % 3, (a + 2) % 3
                for sb in (-1, 1):
                    for sc in (-1, 1):
                        third = list(grain)
                        third[a] += 1
                        third[b] += sb
                        third[c] += sc
                        if tuple(third) in grains:
                            edge = [0.0, 0.0, 0.0]
                            edge[c] = sc * d / 4.0
                            edge[b] = -sb * d / 4.0
                            edges.append(edge)
        if grain[0] % 2 == 0:
            for s in [(s1, s2, s3) for s1 in (-1, 1) for s2 in (-1, 1) for s3 in (-1, 1)]:
                if tuple(g + t for g, t in zip(grain, s)) in grains:
                    faces.append([3.0 * d * d / 16.0 * t for t in s])
    return len(grains), numpy.array(faces), numpy.array(edges)


def in_plane_lengths(vectors):
    """|v| sqrt(1 - (v.m)^2/|v|^2) for each axis m, from the two other
    components: no difference of nearly equal squares."""
    import numpy
    squares = vectors * vectors
    return numpy.sqrt(numpy.stack([squares[:, 1] + squares[:, 2], squares[:, 2] + squares[:, 0],
                                   squares[:, 0] + squares[:, 1]], axis=1))


def densities_of_pieces(grain_count, faces, edges, d, matrix):
    """sv, lv, pl, la, pa of the pieces under the matrix: an area vector maps by
    the cofactor matrix det(F) F^-T, a line vector by F, a volume by det(F).
    L_A as the definition writes it, A sqrt(1 - (n.m)^2), unlike the step
    measure."""
    import numpy
    f = numpy.array(matrix, dtype=float)
    determinant = numpy.linalg.det(f)
    areas = faces @ (determinant * numpy.linalg.inv(f))      # rows a^T det(F) F^-1 = (cof F a)^T
    lines = edges @ f.T
    volume = grain_count * d ** 3 / 2.0 * determinant
    squared = (areas * areas).sum(axis=1)
    return {"volume": volume,
            "sv": numpy.sqrt(squared).sum() / volume,
            "lv": numpy.sqrt((lines * lines).sum(axis=1)).sum() / volume,
            "pl": numpy.abs(areas).sum(axis=0) / volume,
            "la": numpy.array([numpy.sqrt(numpy.maximum(squared - areas[:, m] ** 2, 0.0)).sum()
                               for m in range(3)]) / volume,
            "pa": numpy.abs(lines).sum(axis=0) / volume}


# ---------------------------------------------------------------- the step files

def read_step(path):
    """Points, triangles and the grain and face of every triangle."""
    import vtk
    from vtk.util.numpy_support import vtk_to_numpy
    reader = vtk.vtkUnstructuredGridReader()
    reader.SetFileName(path)
    reader.ReadAllScalarsOn()
    reader.Update()
    check(reader.GetErrorCode() == 0, f"{path}: VTK reader error {reader.GetErrorCode()}")
    grid = reader.GetOutput()
    offsets = vtk_to_numpy(grid.GetCells().GetOffsetsArray())
    check((offsets[1:] - offsets[:-1] == 3).all(), f"{path}: a cell of other than 3 points")
    cell_data = grid.GetCellData()
    return (vtk_to_numpy(grid.GetPoints().GetData()).astype(float),
            vtk_to_numpy(grid.GetCells().GetConnectivityArray()).reshape(-1, 3),
            vtk_to_numpy(cell_data.GetArray("grain")).astype(int),
            vtk_to_numpy(cell_data.GetArray("face")).astype(int))


def unit(vectors):
    import numpy
    return vectors / numpy.sqrt((vectors * vectors).sum(axis=-1))[..., None]


def measure_step(points, triangles, grains, faces):
    """Every density of one step from its geometry alone.

    Returns the aggregate's volume, sv, lv, pl, la and pa (per axis), and
    for the checks the counts of shared faces, triple edges and folded
    diagonals and the largest sine of a diagonal found flat and the smallest
    of one found folded.
    """
    import numpy
    # Lattice points: equal coordinates are one point (0.0 and -0.0 alike).
    lattice, point_ids = numpy.unique(points, axis=0, return_inverse=True)
    point_ids = point_ids.ravel()
    corners = points[triangles]
    # Twice the area vector of each triangle, outward.
    doubled = numpy.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0])

    grain_count = int(grains.max()) + 1
    volume = 0.0
    for grain in range(grain_count):
        mine = corners[grains == grain]
        mine = mine - mine[0, 0]
        volume += float(numpy.einsum("ij,ij->i", mine[:, 0],
                                     numpy.cross(mine[:, 1], mine[:, 2])).sum()) / 6.0

    # Each face copy: its grain, its triangles and its vertex set.
    copies = {}
    for index, (grain, face) in enumerate(zip(grains, faces)):
        copies.setdefault((int(grain), int(face)), []).append(index)
    owners = {}
    edge_grains = {}
    diagonals_of_copy = {}
    for (grain, face), rows in copies.items():
        sides = {}
        for row in rows:
            ids = point_ids[triangles[row]]
            for a, b in ((ids[0], ids[1]), (ids[1], ids[2]), (ids[2], ids[0])):
                sides.setdefault((min(a, b), max(a, b)), []).append(row)
        owners.setdefault(frozenset(point_ids[triangles[rows]].ravel()), []).append((grain, face))
        diagonals_of_copy[(grain, face)] = [(side, pair) for side, pair in sides.items()
                                           if len(pair) == 2]
        for side, pair in sides.items():
            check(len(pair) in (1, 2),
                  f"grain {grain} face {face}: a side of {len(pair)} triangles")
            if len(pair) == 1:
                edge_grains.setdefault(side, set()).add(grain)

    area = 0.0
    projected = numpy.zeros(3)       # sum of A |n.u| per axis
    in_section = numpy.zeros(3)      # sum of A sqrt(1 - (n.m)^2) per axis
    line = 0.0
    line_projected = numpy.zeros(3)  # sum of l |t.m| per axis
    shared = 0
    folded = 0
    flat_sine, folded_sine = 0.0, math.inf
    weight = 0.5                     # half the sum over the face's two grains
    for key, copies_of_face in owners.items():
        check(len(copies_of_face) <= 2, f"a face of the grains {copies_of_face}")
        if len(copies_of_face) < 2:
            continue
        shared += 1
        check(copies_of_face[0][0] != copies_of_face[1][0], f"a grain with two faces {key}")
        for copy in copies_of_face:
            rows = copies[copy]
            c = doubled[rows]
            squared = (c * c).sum(axis=1)
            area += weight * 0.5 * float(numpy.sqrt(squared).sum())
            projected += weight * 0.5 * numpy.abs(c).sum(axis=0)
            in_section += weight * 0.5 * in_plane_lengths(c).sum(axis=0)
            for (a, b), pair in diagonals_of_copy[copy]:
                normals = unit(doubled[pair])
                sine = float(numpy.linalg.norm(numpy.cross(normals[0], normals[1])))
                if sine > FLAT_SINE:
                    folded_sine = min(folded_sine, sine)
                    folded += 1
                    delta = lattice[a] - lattice[b]
                    line += weight * float(numpy.sqrt((delta * delta).sum()))
                    line_projected += weight * numpy.abs(delta)
                else:
                    flat_sine = max(flat_sine, sine)

    triple = 0
    for (a, b), around in edge_grains.items():
        check(len(around) <= 3, f"an edge of {len(around)} grains")
        if len(around) == 3:
            triple += 1
            delta = lattice[a] - lattice[b]
            line += float(numpy.sqrt((delta * delta).sum()))
            line_projected += numpy.abs(delta)

    return {"volume": volume, "sv": area / volume, "lv": line / volume,
            "pl": projected / volume, "la": in_section / volume, "pa": line_projected / volume,
            "grains": grain_count, "shared_faces": shared, "triple_edges": triple,
            "folded_diagonals": folded, "flat_sine": flat_sine, "folded_sine": folded_sine}


def measure_file(path):
    return measure_step(*read_step(path))


def run_sweep(sweep, directory, arguments):
    result = subprocess.run([sweep, "--quiet", *arguments], cwd=directory,
                            capture_output=True, text=True)
    check(result.returncode == 0, f"sweep {' '.join(arguments)} ended with "
                                  f"{result.returncode}: {result.stderr}")


def regular_arguments(board, d, mode, paras):
    return ["--board", ",".join(map(str, board)), "--grain", repr(float(d)), "--mode", str(mode),
            "--intensities", "0", "--scaling", "none", f"--para={','.join(map(str, paras))}"]


def measured_steps(sweep, work, name, arguments):
    """Runs the sweep with --vtk; yields each row and the densities of its step."""
    directory = os.path.join(work, name)
    os.makedirs(directory)
    run_sweep(sweep, directory, [*arguments, "--vtk", "steps", "--output", "rows.csv"])
    with open(os.path.join(directory, "rows.csv"), newline="") as stream:
        reader = csv.DictReader(stream)
        header = reader.fieldnames
        rows = list(reader)
    for row in rows:
        step = f"{row['replicate']}-{row['intensity']}-{row['para']}"
        yield header, row, measure_file(os.path.join(directory, "steps", f"step-{step}.vtk"))


# ---------------------------------------------------------------- packing checks

def test_von_mises_closed_forms():
    """numpy's principal stretches give ln p, (2/sqrt3) ln p and (2/sqrt3) asinh(g/2)."""
    for mode, paras in ((1, (0.25, 1, 2, 12)), (2, (0.5, 1, 3, 12)), (3, (0.5, 1, 2, 12)),
                        (4, (-3, -0.5, 0, 0.75, 2, 12))):
        for para in paras:
            expected = von_mises_closed_form(mode, para)
            check_close(f"von Mises strain mode {mode} para {para}",
                        von_mises_by_eigenvalues(deformation(mode, para)), expected,
                        1e-12, 1e-15)
    # Mode 5 by hand at p = 4: F F^T has the eigenvalue 1 and two whose
    # product is p^4 and whose sum is 2 p^2 + (16/p)^2.
    trace = 2 * 16.0 + 16.0
    root = math.sqrt(trace * trace - 4 * 256.0)
    logarithms = [0.5 * math.log((trace + root) / 2), 0.5 * math.log((trace - root) / 2), 0.0]
    mean = sum(logarithms) / 3
    check_close("von Mises strain mode 5 para 4", von_mises_by_eigenvalues(deformation(5, 4)),
                math.sqrt(2.0 / 3.0 * sum((x - mean) ** 2 for x in logarithms)), 1e-12)


def test_packing_closed_forms_by_cell():
    """The hand-worked closed forms equal the per-cell enumeration of faces and edges."""
    import numpy
    for d in (1.0, 5.0):
        packing = regular_packing(d)
        cell_faces = numpy.array([[d * d / 8, 0, 0], [0, d * d / 8, 0], [0, 0, d * d / 8]] +
                                 [[3 * d * d / 16 * t for t in (1, s2, s3)]
                                  for s2 in (-1, 1) for s3 in (-1, 1)])
        cell_edges = numpy.array([[0, d / 4, s * d / 4] for s in (-1, 1)] +
                                 [[d / 4, 0, s * d / 4] for s in (-1, 1)] +
                                 [[d / 4, s * d / 4, 0] for s in (-1, 1)]).repeat(2, axis=0)
        cell = densities_of_pieces(1, cell_faces, cell_edges, d, numpy.eye(3))
        for name in ("sv", "lv"):
            check_close(f"d {d}: {name} per cell", cell[name], packing[name], 1e-14)
        for name in ("pl", "la", "pa"):
            for axis in range(3):
                check_close(f"d {d}: {name}_{AXES[axis]} per cell", cell[name][axis],
                            packing[name], 1e-14)
        check_close("P_L/(Sv/2)", packing["pl"] / (packing["sv"] / 2), packing["pl_ratio"], 1e-14)
        check_close("L_A/(pi Sv/4)", packing["la"] / (math.pi / 4 * packing["sv"]),
                    packing["la_ratio"], 1e-14)
        check_close("P_A/(Lv/2)", packing["pa"] / (packing["lv"] / 2), packing["pa_ratio"], 1e-14)


def check_regular_board(sweep, work, d):
    """Regular boards of 4, 8 and 16 positions per edge at para 1: the exact
    finite counts, equal axes, and a free-surface deficit that halves as the
    edge doubles."""
    packing = regular_packing(d)
    deficits = {}
    for n in (4, 8, 16):
        m = n // 2
        (header, row, got), = measured_steps(sweep, work, f"regular-{n}-{d}",
                                              regular_arguments((n, n, n), d, 3, [1]))
        squares, hexagons, edges = finite_board_counts(m)
        name = f"board {n}^3 grain {d}"
        check((got["grains"], got["shared_faces"], got["triple_edges"], got["folded_diagonals"]) ==
              (2 * m ** 3, squares + hexagons, edges, 0),
              f"{name}: grains, shared faces, triple edges and folded diagonals "
              f"{got['grains'], got['shared_faces'], got['triple_edges'], got['folded_diagonals']}")
        volume = 2 * m ** 3 * packing["volume_per_grain"]
        check_close(f"{name}: volume", got["volume"], volume, 1e-13)
        exact = {"sv": (squares * d * d / 8 + hexagons * 3 * SQRT3 * d * d / 16) / volume,
                 "lv": edges * d * SQRT2 / 4 / volume,
                 "pl": (squares / 3 * d * d / 8 + hexagons * 3 * d * d / 16) / volume,
                 "la": (2 * squares / 3 * d * d / 8 + hexagons * 3 * SQRT2 * d * d / 16) / volume,
                 "pa": 2 * edges / 3 * d / 4 / volume}
        for quantity in ("sv", "lv"):
            check_close(f"{name}: {quantity}", got[quantity], exact[quantity], 1e-12)
        for quantity in ("pl", "la", "pa"):
            for axis in range(3):
                check_close(f"{name}: {quantity}_{AXES[axis]}", got[quantity][axis],
                            exact[quantity], 1e-12)
        deficits[n] = {quantity: 1 - exact[quantity] / packing[quantity]
                       for quantity in ("sv", "lv", "pl", "la", "pa")}
        deficits[n]["ratios"] = (got["pl"][0] / (got["sv"] / 2),
                                 got["la"][0] / (math.pi / 4 * got["sv"]),
                                 got["pa"][0] / (got["lv"] / 2))
    for quantity in ("sv", "lv", "pl", "la", "pa"):
        for n in (4, 8):
            shrink = deficits[2 * n][quantity] / deficits[n][quantity]
            check(0.45 < shrink < 0.6, f"grain {d}: the {quantity} deficit of {2 * n}^3 is "
                                       f"{shrink:.3f} of that of {n}^3, not about a half")
    # Every triple edge runs along a <110> direction, two thirds of them with a
    # component 1/sqrt(2) along a given axis, on any cubic board: P_A/(Lv/2)
    # is the packing's exactly; the two others approach the packing's.
    for n in (4, 8, 16):
        check_close(f"grain {d}: P_A/(Lv/2) of {n}^3", deficits[n]["ratios"][2],
                    packing["pa_ratio"], 1e-12)
    for n in (4, 8):
        for which, ratio in ((0, "pl_ratio"), (1, "la_ratio")):
            check(abs(deficits[2 * n]["ratios"][which] - packing[ratio]) <
                  abs(deficits[n]["ratios"][which] - packing[ratio]) / 1.5,
                  f"grain {d}: {ratio} of {2 * n}^3 no nearer the packing's")
    return deficits


def test_regular_board_approaches_packing(sweep):
    with tempfile.TemporaryDirectory() as work:
        for d in (1.0, 5.0):
            check_regular_board(sweep, work, d)


DEFORMED_REGULAR = [
    (1, (0.5, 2, 3)), (2, (0.5, 2.5)), (3, (0.25, 2, 4)), (4, (-1.5, 0.75, 2)), (5, (1, 2, 4))]


def test_deformed_regular_boards_match_index_count(sweep):
    """On regular boards in every mode, the geometry read from the step files
    gives what the grain indices and the matrix predict."""
    board = (5, 4, 6)
    with tempfile.TemporaryDirectory() as work:
        for d in (5.0, 500.0):
            grain_count, faces, edges = board_pieces(board, d)
            for mode, paras in DEFORMED_REGULAR:
                for header, row, got in measured_steps(sweep, work, f"mode-{mode}-{d}",
                                                       regular_arguments(board, d, mode, paras)):
                    name = f"grain {d} mode {mode} para {row['para']}"
                    check((got["shared_faces"], got["triple_edges"], got["folded_diagonals"]) ==
                          (len(faces), len(edges), 0),
                          f"{name}: shared faces, triple edges and folded diagonals "
                          f"{got['shared_faces'], got['triple_edges'], got['folded_diagonals']}")
                    expected = densities_of_pieces(grain_count, faces, edges, d,
                                                   deformation(mode, row["para"]))
                    for quantity in ("volume", "sv", "lv"):
                        check_close(f"{name}: {quantity}", got[quantity], expected[quantity],
                                    1e-12)
                    for quantity in ("pl", "la", "pa"):
                        for axis in range(3):
                            check_close(f"{name}: {quantity}_{AXES[axis]}", got[quantity][axis],
                                        expected[quantity][axis], 1e-12)


# ---------------------------------------------------------------- the rows

# name, mode, options. Regular boards in every mode; perturbed boards with and
# without grain scaling under both generators; grain sizes 1, 5 and 500.
ROW_CONFIGURATIONS = [
    ("regular mode 1", 1, regular_arguments((5, 4, 6), 5, 1, [0.5, 1, 2, 3])),
    ("regular mode 2", 2, regular_arguments((5, 4, 6), 5, 2, [0.5, 1, 2.5])),
    ("regular mode 3", 3, regular_arguments((6, 6, 6), 5, 3, [0.25, 1, 2, 4])),
    ("regular mode 4", 4, regular_arguments((5, 4, 6), 5, 4, [-1.5, 0, 0.75, 2])),
    ("regular mode 5", 5, regular_arguments((5, 4, 6), 5, 5, [1, 2, 4])),
    ("regular grain 1", 3, regular_arguments((4, 5, 4), 1, 3, [1, 3])),
    ("regular grain 500 mode 5", 5, regular_arguments((6, 6, 6), 500, 5, [1, 3, 12])),
    ("regular grain 500 mode 3", 3, regular_arguments((6, 6, 6), 500, 3, [1, 12])),
    ("perturbed scaling 4 lcg15", 3,
     ["--board", "6,6,6", "--intensities", "0.5", "--scaling", "4", "--para", "1,2",
      "--rng", "lcg15", "--replicates", "2"]),
    ("perturbed scaling none philox", 1,
     ["--board", "5,4,6", "--intensities", "0,0.5", "--scaling", "none", "--para", "1,2.5",
      "--rng", "philox", "--seed", "7"]),
    ("perturbed grain 1 philox", 4,
     ["--board", "4,6,5", "--grain", "1", "--intensities", "0.5", "--scaling", "4",
      "--para=-1,0,2", "--mode", "4", "--rng", "philox"]),
    ("perturbed grain 500 lcg15", 5,
     ["--board", "5,5,5", "--grain", "500", "--intensities", "0.5", "--scaling", "none",
      "--para", "1,2", "--mode", "5", "--rng", "lcg15", "--seed", "12345"]),
    ("perturbed grain 500 scaling 4 philox", 2,
     ["--board", "6,4,4", "--grain", "500", "--intensities", "0.25", "--scaling", "4",
      "--para", "0.5,3", "--mode", "2", "--rng", "philox"]),
]


def compare_row(name, header, row, got, mode):
    missing = [column for column in DENSITY_COLUMNS if column not in header]
    check(not missing, "; ".join(f"column {column} missing" for column in missing))
    value = {column: float(row[column]) for column in DENSITY_COLUMNS}
    # Sums of thousands of terms in another order and with another area
    # formula agree to a few units in the last place of each term.
    for column in ("volume", "sv", "lv"):
        check_close(f"{name}: {column}", value[column], got[column], 1e-12)
    for quantity in ("pl", "la", "pa"):
        for axis in range(3):
            check_close(f"{name}: {quantity}_{AXES[axis]}", value[f"{quantity}_{AXES[axis]}"],
                        got[quantity][axis], 1e-12)
    # The degrees take the difference of nearly equal densities near para 1
    # (0 on the regular board, where the axes agree), which carries the
    # densities' rounding, some 1e-16 of them, and none of their size: the
    # absolute floor covers it.
    parallel, perpendicular = orientation_degrees(got["pl"], mode)
    check_close(f"{name}: orientation_parallel", value["orientation_parallel"], parallel,
                1e-9, 1e-12)
    check_close(f"{name}: orientation_perpendicular", value["orientation_perpendicular"],
                perpendicular, 1e-9, 1e-12)
    # numpy's eigenvalues of F F^T give the strain to a few 1e-15 (3e-14 at a
    # shear of 40); no strain, exactly 0 in closed form, comes out of them as
    # some 1e-16 and is compared absolutely.
    check_close(f"{name}: von_mises_strain against eigenvalues", value["von_mises_strain"],
                von_mises_by_eigenvalues(deformation(mode, row["para"])), 1e-12, 1e-14)
    closed = von_mises_closed_form(mode, row["para"])
    if closed is not None:
        check_close(f"{name}: von_mises_strain against its closed form",
                    value["von_mises_strain"], closed, 1e-12, 1e-14)


def test_rows_against_geometry(sweep):
    with tempfile.TemporaryDirectory() as work:
        for number, (name, mode, arguments) in enumerate(ROW_CONFIGURATIONS):
            if "--mode" not in arguments:
                arguments = [*arguments, "--mode", str(mode)]
            for header, row, got in measured_steps(sweep, work, f"rows-{number}", arguments):
                step = (f"{name}, replicate {row['replicate']} intensity {row['intensity']} "
                        f"para {row['para']}")
                compare_row(step, header, row, got, mode)


# ---------------------------------------------------------------- running

GROUPS = {"packing": [test_von_mises_closed_forms, test_packing_closed_forms_by_cell,
                      test_regular_board_approaches_packing,
                      test_deformed_regular_boards_match_index_count],
          "rows": [test_rows_against_geometry]}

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
    parser.add_argument("--group", choices=sorted(GROUPS), action="append")
    options = parser.parse_args()
    sweep = os.path.abspath(options.sweep)
    for module in ("numpy", "vtk"):
        try:
            __import__(module)
        except ImportError:
            print(f"skipped: {sys.executable} cannot import {module}")
            return SKIP
    failed = 0
    for group in options.group or sorted(GROUPS):
        for test in GROUPS[group]:
            try:
                test(sweep) if test.__code__.co_argcount else test()
                print(f"passed {test.__name__}")
            except Failure as failure:
                failed += 1
                print(f"FAILED {test.__name__}: {failure}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
