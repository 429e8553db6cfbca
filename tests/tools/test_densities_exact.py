#!/usr/bin/env python3
"""The volumes, bulk densities and triple lines of tetrastereo-sweep's rows, computed a second way.

    python3 tests/tools/test_densities_exact.py --sweep PATH [--group packing|rows|bulk]
    TETRASTEREO_SWEEP=PATH python3 -m pytest tests/tools/test_densities_exact.py

Every measured quantity is computed here in numpy from a step's VTK file alone:
each grain's 24 lattice points, its 14 faces' centroids and the fans about them,
a triangle for each side of each face. A lattice point shared by several grains
is written with the very same bits for each, and so is the centroid of a shared
face, so shared faces (the same set of corners) and the lines where three
grains meet (the same pair of points on the outlines of three grains' faces)
are found by matching coordinates. A grain is inner when each of its 14 faces is shared with another
grain; the bulk densities are sums over the inner grains, each owning half of
every face and a third of every edge on it, over the inner grains' volume.

packing: the deformation matrices against the step files, the exact densities
of the regular packing from one truncated octahedron built here, regular boards
of 3 to 64 positions against them, and volume against det F V0 over the whole
range of para. rows: the program's columns against this computation for a
table of configurations. bulk: perturbed boards of 8 to 64 positions without a
trend in the size, and the triple lines continuous in the intensity.

A check whose columns the rows do not have yet is skipped, with the columns it
waits for. Exit status 0 on pass, 1 on a failed check, 77 if numpy or vtk is
missing or every check of the group was skipped.
"""

import argparse
import csv
import functools
import itertools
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
DIRECTIONAL = [f"{name}_{axis}" for name in ("pl", "la", "pa") for axis in AXES]
BULK_COLUMNS = ["bulk_grains", "bulk_volume", "sv", "lv"] + DIRECTIONAL
TRIPLE_LINE_COLUMNS = ["triple_line_length", "triple_line_ratio"]
GRAIN_COUNT_COLUMNS = ["nonstar_grains", "broken_grains"]
# The volume by triple products arrives with the counts of grains that are not
# star-shaped, which the pyramid volume could not measure.
VOLUME_BY_TRIPLE_PRODUCTS = ["nonstar_grains"]
# The truncated octahedron (24 - 36 + 14 = 2). The file writes each face as a
# fan about its centroid, a triangle for each side, so every edge is a side of
# two triangles; a grain's points are its corners and then its centroids.
GRAIN_VERTICES, GRAIN_EDGES, GRAIN_FACES = 24, 36, 14
GRAIN_TRIANGLES = 2 * GRAIN_EDGES
GRAIN_POINTS = GRAIN_VERTICES + GRAIN_FACES


class Failure(Exception):
    pass


class Skipped(Exception):
    pass


RUNNING_AS_SCRIPT = False


def check(condition, message):
    if not condition:
        raise Failure(message)


def relative_difference(a, b):
    return abs(a - b) / max(abs(a), abs(b)) if a != b else 0.0


def check_close(name, measured, expected, relative, absolute=0.0):
    check(abs(measured - expected) <= max(relative * max(abs(measured), abs(expected)), absolute),
          f"{name}: {measured!r} against {expected!r} (relative difference "
          f"{relative_difference(measured, expected):.3g})")


def require_columns(header, columns):
    missing = [column for column in columns if column not in header]
    if missing:
        reason = "the rows have no column " + ", ".join(missing) + " yet"
        if pytest is not None and not RUNNING_AS_SCRIPT:
            pytest.skip(reason)
        raise Skipped(reason)


# ---------------------------------------------------------------- deformation

def deformation(mode, para):
    """The step's matrix F, acting on column vectors (checked against the step
    files by test_matrices_match_the_steps)."""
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


IDENTITY_PARA = {1: 1.0, 2: 1.0, 3: 1.0, 4: 0.0}      # mode 5 has none


def determinant(mode, para):
    import numpy
    return float(numpy.linalg.det(numpy.array(deformation(mode, para), dtype=float)))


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


# ---------------------------------------------------------------- the regular packing

@functools.lru_cache(maxsize=None)
def regular_cell():
    """One truncated octahedron of cell edge 4, from its closed form: the 24
    permutations of (0, +-1, +-2). Returns the vertices, the 14 faces as
    vertex lists in turning order (squares where a coordinate is +-2,
    hexagons where s.v = 3 for a sign vector s) and the 36 edges (the pairs
    at squared distance 2)."""
    import numpy
    vertices = sorted({p for base in itertools.product((-1, 1), (-2, 2))
                       for p in itertools.permutations((0, *base))})
    vertices = numpy.array(vertices, dtype=float)
    check(len(vertices) == GRAIN_VERTICES, f"{len(vertices)} vertices")
    planes = ([(numpy.eye(3)[a] * s, 2.0) for a in range(3) for s in (-1, 1)] +
              [(numpy.array(s, dtype=float), 3.0) for s in itertools.product((-1, 1), repeat=3)])
    faces = []
    for normal, offset in planes:
        members = numpy.flatnonzero(vertices @ normal == offset)
        centre = vertices[members].mean(axis=0)
        first = vertices[members[0]] - centre
        second = numpy.cross(normal, first)
        angles = numpy.arctan2((vertices[members] - centre) @ second,
                               (vertices[members] - centre) @ first)
        faces.append(members[numpy.argsort(angles)])
    edges = [(a, b) for a in range(GRAIN_VERTICES) for b in range(a + 1, GRAIN_VERTICES)
             if ((vertices[a] - vertices[b]) ** 2).sum() == 2.0]
    check([len(f) for f in faces] == [4] * 6 + [6] * 8, "faces of a truncated octahedron")
    check(len(edges) == GRAIN_EDGES, f"{len(edges)} edges")
    check(sum(len(f) for f in faces) == GRAIN_TRIANGLES, "fans of another number of triangles")
    return vertices, faces, numpy.array(edges)


def packing(matrix, d):
    """The densities of the infinite regular packing of cell edge d under the
    matrix: the cell's sums over its faces over 2 (each face shared by two
    cells) and over its edges over 3 (each edge by three), per cell volume."""
    import numpy
    vertices, faces, edges = regular_cell()
    f = numpy.array(matrix, dtype=float)
    points = vertices * (d / 4.0) @ f.T
    # Each face's area vector as a fan about its first vertex.
    areas = numpy.array([0.5 * sum(numpy.cross(points[face[i]] - points[face[0]],
                                               points[face[i + 1]] - points[face[0]])
                                   for i in range(1, len(face) - 1)) for face in faces])
    lines = points[edges[:, 1]] - points[edges[:, 0]]
    volume = float(numpy.linalg.det(f)) * d ** 3 / 2.0
    # The cell's own volume by the divergence theorem, about its centre.
    enclosed = sum(float(a @ points[face].mean(axis=0)) for a, face in zip(areas, faces)) / 3.0
    check_close("regular cell volume", enclosed, volume, 1e-13)
    squared = (areas * areas).sum(axis=1)
    surface = float(numpy.sqrt(squared).sum())
    length = float(numpy.sqrt((lines * lines).sum(axis=1)).sum())
    return {"cell_volume": volume, "surface": surface, "length": length,
            "sv": surface / 2.0 / volume, "lv": length / 3.0 / volume,
            "pl": numpy.abs(areas).sum(axis=0) / 2.0 / volume,
            "la": numpy.array([numpy.sqrt(squared - areas[:, m] ** 2).sum() for m in range(3)])
            / 2.0 / volume,
            "pa": numpy.abs(lines).sum(axis=0) / 3.0 / volume}


def walk(nx, ny, nz):
    """The grains in walk order: i, j, k all even or all odd."""
    return [(i, j, k) for i in range(nx) for j in range(ny) for k in range(nz)
            if i % 2 == j % 2 == k % 2]


def inner_grain_count(board):
    """Grains whose 14 neighbours, 2 apart along an axis or 1 apart along all
    three, are on the board: those at least 2 positions from every side."""
    return sum(all(2 <= g < n - 2 for g, n in zip(grain, board)) for grain in walk(*board))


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
            vtk_to_numpy(grid.GetCells().GetConnectivityArray()).reshape(-1, 3).astype(int),
            vtk_to_numpy(cell_data.GetArray("grain")).astype(int),
            vtk_to_numpy(cell_data.GetArray("face")).astype(int))


def grain_tables(triangles, grains, faces):
    """The triangle table every grain shares, in its own point numbers, and
    from it each face's corners, its centroid (the point of every triangle of
    the face), its corners in turning order from the one its list starts at
    (where the face's first triangle turns from the centroid) and the 36
    edges: the sides of a face's triangles that no other triangle of the face
    has (no spoke of the fan)."""
    import numpy
    count = int(grains.max()) + 1
    check(len(triangles) == GRAIN_TRIANGLES * count,
          f"{len(triangles)} triangles of {count} grains")
    check((grains == numpy.repeat(numpy.arange(count), GRAIN_TRIANGLES)).all(),
          "triangles not grain by grain")
    local = (triangles - GRAIN_POINTS * grains[:, None]).reshape(count, GRAIN_TRIANGLES, 3)
    check((local == local[0]).all() and (faces.reshape(count, -1) == faces[:GRAIN_TRIANGLES]).all(),
          "grains with different triangle tables")
    table, face_of = local[0], faces[:GRAIN_TRIANGLES]
    face_points, hubs, rings, edges = [], [], [], {}
    for face in sorted(set(face_of.tolist())):
        fan = table[face_of == face].tolist()
        hub = set(fan[0]).intersection(*fan[1:])
        check(len(hub) == 1, f"face {face}: its triangles are no fan about one point")
        hubs.append(hub.pop())
        # Each triangle (centroid, a, b), turned so, runs along the outline from a to b.
        turned = [t[t.index(hubs[-1]):] + t[:t.index(hubs[-1])] for t in fan]
        following = {a: b for _, a, b in turned}
        ring = [turned[0][1]]
        while following[ring[-1]] != ring[0]:
            ring.append(following[ring[-1]])
        check(len(ring) == len(fan), f"face {face}: its fan's outline is no ring")
        rings.append(ring)
        sides = {}
        for a, b, c in fan:
            for side in ((a, b), (b, c), (c, a)):
                key = (min(side), max(side))
                sides[key] = sides.get(key, 0) + 1
        outline = [side for side, n in sides.items() if n == 1]
        face_points.append(sorted({p for side in outline for p in side}))
        check(len(outline) == len(face_points[-1]), f"face {face}: outline is no polygon")
        for side in outline:
            edges[side] = edges.get(side, 0) + 1
    check(len(face_points) == GRAIN_FACES and len(edges) == GRAIN_EDGES and
          set(edges.values()) == {2}, "a grain of other than 14 faces and 36 edges")
    check(sorted(p for members in face_points for p in members) ==
          sorted(list(range(GRAIN_VERTICES)) * 3) and
          sorted(hubs) == list(range(GRAIN_VERTICES, GRAIN_POINTS)),
          "corners not the first points, each on three faces, and centroids not the last")
    padded = numpy.full((GRAIN_FACES, 6), GRAIN_POINTS)
    for f, members in enumerate(face_points):
        padded[f, :len(members)] = members
    return table, padded, numpy.array(hubs), rings, numpy.array(sorted(edges))


def corner_fans(per_grain, rings):
    """Every face of every grain as the fixed program's fan about the corner
    its list starts from, whose areas its boundary_area sums: (a, b, c) for
    consecutive b, c of the ring after a (grain, triangle, corner, axis)."""
    import numpy
    triangles = [(ring[0], ring[n], ring[n + 1]) for ring in rings for n in range(1, len(ring) - 1)]
    return per_grain[:, numpy.array(triangles)]


def total(values):
    """The correctly rounded sum: this side's rounding stays far below the
    program's, whatever the board's size."""
    return math.fsum(values.ravel().tolist())


def axis_totals(vectors):
    import numpy
    return numpy.array([total(vectors[..., axis]) for axis in range(3)])


def grains_per_key(keys, owners):
    """How many distinct grains hold each key."""
    import numpy
    pairs = numpy.unique(numpy.stack([keys, owners], axis=1), axis=0)
    return numpy.bincount(pairs[:, 0], minlength=keys.max() + 1)


def measure_step(points, triangles, grains, faces):
    """Every measured quantity of one step from its geometry alone."""
    import numpy
    _, face_points, hubs, rings, edges = grain_tables(triangles, grains, faces)
    count = int(grains.max()) + 1
    points = points + 0.0                        # -0.0 and 0.0 are one coordinate
    per_grain = points.reshape(count, GRAIN_POINTS, 3)
    _, ids = numpy.unique(points, axis=0, return_inverse=True)
    ids = numpy.concatenate([ids.reshape(count, GRAIN_POINTS), numpy.full((count, 1), -1)], axis=1)

    # A face is shared when another grain has the same set of points. Where a
    # grain collapsed (an exact 0 of lcg15 under scaling laws 1 to 3 leaves the
    # points no later grain moves on its centre), points of one grain coincide
    # and so may its faces and edges and those of its neighbours: only other
    # grains count, and the bounds on how many grains share a face or an edge
    # hold for those without such a point.
    merged = numpy.zeros(ids.max() + 2, dtype=bool)        # the last for the padding -1
    ordered = numpy.sort(ids[:, :GRAIN_VERTICES], axis=1)
    repeated = ordered[:, 1:] == ordered[:, :-1]
    merged[ordered[:, 1:][repeated]] = True
    owner = numpy.repeat(numpy.arange(count), GRAIN_FACES)
    face_keys = numpy.sort(ids[:, face_points], axis=2).reshape(-1, 6)
    _, face_key = numpy.unique(face_keys, axis=0, return_inverse=True)
    face_key = face_key.ravel()
    sharing = grains_per_key(face_key, owner)[face_key]
    proper = ~merged[face_keys].any(axis=1)
    check(sharing[proper].max() <= 2, f"a face of {sharing[proper].max()} grains")
    check((numpy.bincount(face_key)[face_key][proper] == sharing[proper]).all(),
          "a grain with two equal faces")
    shared = (sharing >= 2).reshape(count, GRAIN_FACES)
    inner = shared.all(axis=1)

    # Each centroid is its face's: the mean of the corners to a few roundings
    # of their coordinates, and the same point in the two grains of a face.
    for f, hub in enumerate(hubs.tolist()):
        corners = per_grain[:, face_points[f][face_points[f] < GRAIN_POINTS]]
        error = numpy.abs(per_grain[:, hub] - corners.mean(axis=1))
        bound = 4 * numpy.finfo(float).eps * numpy.abs(corners).max(axis=(1, 2))
        check((error.max(axis=1) <= bound).all(),
              f"face {f}: a centroid {error.max():.3g} from the mean of its corners")
    hub_ids = ids[:, hubs].ravel()
    hub_of_face = numpy.full(face_key.max() + 1, -1)
    hub_of_face[face_key] = hub_ids
    check((hub_of_face[face_key] == hub_ids)[proper].all(),
          "a shared face whose two grains write its centroid differently")

    # Each edge of an inner grain is a line of three grains.
    edge_keys = numpy.sort(ids[:, edges], axis=2).reshape(-1, 2)
    _, edge_key = numpy.unique(edge_keys, axis=0, return_inverse=True)
    edge_key = edge_key.ravel()
    around = grains_per_key(edge_key, numpy.repeat(numpy.arange(count), GRAIN_EDGES))[edge_key]
    proper = ~merged[edge_keys].any(axis=1)
    check(around[proper].max() <= 3, f"an edge of {around[proper].max()} grains")
    inner_edges = numpy.repeat(inner, GRAIN_EDGES) & proper
    check((around[inner_edges] == 3).all(), "an edge of an inner grain not shared by three grains")

    # Divergence theorem, each grain about its first point.
    corners = points[triangles].reshape(count, GRAIN_TRIANGLES, 3, 3) - per_grain[:, None, None, 0]
    volumes = numpy.einsum("gti,gti->g", corners[:, :, 0],
                           numpy.cross(corners[:, :, 1], corners[:, :, 2])) / 6.0
    corners = points[triangles].reshape(count, GRAIN_TRIANGLES, 3, 3)
    doubled = numpy.cross(corners[:, :, 1] - corners[:, :, 0], corners[:, :, 2] - corners[:, :, 0])
    squares = doubled * doubled
    areas = numpy.sqrt(squares.sum(axis=2)) / 2.0                          # (grain, triangle)
    in_plane = numpy.sqrt(numpy.stack([squares[..., 1] + squares[..., 2],
                                       squares[..., 2] + squares[..., 0],
                                       squares[..., 0] + squares[..., 1]], axis=2)) / 2.0
    lines = per_grain[:, edges[:, 1]] - per_grain[:, edges[:, 0]]           # (grain, edge, axis)
    lengths = numpy.sqrt((lines * lines).sum(axis=2))

    fixed_corners = corner_fans(per_grain, rings)
    fixed_doubled = numpy.cross(fixed_corners[:, :, 1] - fixed_corners[:, :, 0],
                               fixed_corners[:, :, 2] - fixed_corners[:, :, 0])
    fixed_areas = numpy.sqrt((fixed_doubled * fixed_doubled).sum(axis=2)) / 2.0

    bulk_volume = total(volumes[inner])
    bulk = {"sv": total(areas[inner]) / 2.0, "lv": total(lengths[inner]) / 3.0,
            "pl": axis_totals(numpy.abs(doubled[inner])) / 4.0,
            "la": axis_totals(in_plane[inner]) / 2.0,
            "pa": axis_totals(numpy.abs(lines[inner])) / 3.0}
    bulk = {name: value / bulk_volume if bulk_volume else value * math.nan
            for name, value in bulk.items()}
    return {"grains": count, "volume": total(volumes), "bulk_grains": int(inner.sum()),
            "bulk_volume": bulk_volume, **bulk,
            "triple_line_length": total(lengths) / 3.0,
            "fixed_boundary_area": total(fixed_areas) / 2.0,
            "surface_boundary_area": total(areas) / 2.0,
            "shared_faces": int(shared.sum()) // 2, "merged_points": int(merged.sum())}


def run_sweep(sweep, directory, arguments):
    result = subprocess.run([sweep, "--quiet", *arguments], cwd=directory,
                            capture_output=True, text=True)
    check(result.returncode == 0, f"sweep {' '.join(arguments)} ended with "
                                  f"{result.returncode}: {result.stderr}")


def read_rows(path):
    with open(path, newline="") as stream:
        reader = csv.DictReader(stream)
        return reader.fieldnames, list(reader)


def sweep_rows(sweep, arguments):
    """The header and rows of a run without step files."""
    with tempfile.TemporaryDirectory() as work:
        run_sweep(sweep, work, [*arguments, "--output", "rows.csv"])
        return read_rows(os.path.join(work, "rows.csv"))


def step_name(row):
    return f"{row['replicate']}-{row['intensity']}-{row['para']}"


@functools.lru_cache(maxsize=None)
def measured_steps(sweep, arguments):
    """Runs the sweep with --vtk; the header and, for each row, the row and the
    measures of its step. Cached: the checks of one configuration share it."""
    with tempfile.TemporaryDirectory() as work:
        run_sweep(sweep, work, [*arguments, "--vtk", "steps", "--output", "rows.csv"])
        header, rows = read_rows(os.path.join(work, "rows.csv"))
        return header, [(row, measure_step(*read_step(
            os.path.join(work, "steps", f"step-{step_name(row)}.vtk")))) for row in rows]


def regular_arguments(board, d, mode, paras):
    return ("--board", ",".join(map(str, board)), "--grain", repr(float(d)), "--mode", str(mode),
            "--intensities", "0", "--scaling", "none", f"--para={','.join(map(str, paras))}")


def number(row, column):
    return float(row[column])


# ---------------------------------------------------------------- packing checks

def test_von_mises_closed_forms():
    """numpy's principal stretches give ln p, (2/sqrt3) ln p and (2/sqrt3) asinh(g/2)."""
    for mode, paras in ((1, (0.25, 1, 2, 12)), (2, (0.5, 1, 3, 12)), (3, (0.5, 1, 2, 12)),
                        (4, (-3, -0.5, 0, 0.75, 2, 12))):
        for para in paras:
            check_close(f"von Mises strain mode {mode} para {para}",
                        von_mises_by_eigenvalues(deformation(mode, para)),
                        von_mises_closed_form(mode, para), 1e-12, 1e-15)
    # Mode 5 by hand at p = 4: F F^T has the eigenvalue 1 and two whose
    # product is p^4 and whose sum is 2 p^2 + (16/p)^2.
    trace = 2 * 16.0 + 16.0
    root = math.sqrt(trace * trace - 4 * 256.0)
    logarithms = [0.5 * math.log((trace + root) / 2), 0.5 * math.log((trace - root) / 2), 0.0]
    mean = sum(logarithms) / 3
    check_close("von Mises strain mode 5 para 4", von_mises_by_eigenvalues(deformation(5, 4)),
                math.sqrt(2.0 / 3.0 * sum((x - mean) ** 2 for x in logarithms)), 1e-12)


def test_packing_closed_forms_by_cell():
    """The cell built from its vertices gives the hand-worked closed forms."""
    import numpy
    for d in (1.0, 5.0):
        cell = packing(numpy.eye(3), d)
        exact = {"sv": (6 + 12 * SQRT3) / (8 * d), "lv": 6 * SQRT2 / d ** 2, "pl": 7 / (4 * d),
                 "la": (1 + 3 * SQRT2) / (2 * d), "pa": 4 / d ** 2}
        for name in ("sv", "lv"):
            check_close(f"d {d}: {name} of the cell", cell[name], exact[name], 1e-14)
        for name in ("pl", "la", "pa"):
            for axis in range(3):
                check_close(f"d {d}: {name}_{AXES[axis]} of the cell", cell[name][axis],
                            exact[name], 1e-14)
    # Area vectors map by the cofactor matrix det(F) F^-T, lines by F: the
    # stretch diag(1/sqrt p, 1/sqrt p, p), which keeps the volume, scales P_L
    # by sqrt p, sqrt p, 1/p and P_A by 1/sqrt p, 1/sqrt p, p.
    for p in (2.0, 4.0):
        cell = packing(deformation(3, p), 1.0)
        for axis, factor in enumerate((math.sqrt(p), math.sqrt(p), 1.0 / p)):
            check_close(f"pl_{AXES[axis]} of the cell stretched {p} along z", cell["pl"][axis],
                        7.0 / 4.0 * factor, 1e-14)
            check_close(f"pa_{AXES[axis]} of the cell stretched {p} along z", cell["pa"][axis],
                        4.0 / factor, 1e-14)


def test_matrices_match_the_steps(sweep):
    """Each mode's matrix maps the undeformed regular board's points onto the
    step's, and its ideal columns and von Mises strain are the cell's."""
    import numpy
    board = (3, 3, 4)
    _, identity = measured_points(sweep, regular_arguments(board, 5, 3, [1]))[0]
    for mode, paras in ((1, (0.5, 3)), (2, (0.5, 3)), (3, (0.25, 3)), (4, (-2, 0.75)),
                        (5, (0.5, 1, 3))):
        for row, points in measured_points(sweep, regular_arguments(board, 5, mode, paras)):
            f = numpy.array(deformation(mode, row["para"]))
            expected = identity @ f.T
            scale = numpy.abs(expected).max()
            check(numpy.abs(points - expected).max() <= 1e-13 * scale,
                  f"mode {mode} para {row['para']}: the step's points are not F times the "
                  f"undeformed ones (largest difference "
                  f"{numpy.abs(points - expected).max():.3g} of {scale:.3g})")
            cell, undeformed = packing(f, 1.0), packing(numpy.eye(3), 1.0)
            name = f"mode {mode} para {row['para']}"
            check_close(f"{name}: ideal_line_ratio", number(row, "ideal_line_ratio"),
                        cell["length"] / undeformed["length"], 1e-12)
            check_close(f"{name}: ideal_boundary_ratio", number(row, "ideal_boundary_ratio"),
                        cell["surface"] / undeformed["surface"], 1e-12)
            check_close(f"{name}: von_mises_strain", number(row, "von_mises_strain"),
                        von_mises_by_eigenvalues(f), 1e-12, 1e-14)


@functools.lru_cache(maxsize=None)
def measured_points(sweep, arguments):
    with tempfile.TemporaryDirectory() as work:
        run_sweep(sweep, work, [*arguments, "--vtk", "steps", "--vtk-binary",
                                "--output", "rows.csv"])
        _, rows = read_rows(os.path.join(work, "rows.csv"))
        return [(row, read_step(os.path.join(work, "steps", f"step-{step_name(row)}.vtk"))[0])
                for row in rows]


# Boards of 3 and 4 positions have no inner grain; 5 has one.
REGULAR_SIZES = (3, 4, 5, 6, 9, 16, 64)


def test_regular_boards_have_the_packing_densities(sweep):
    """Regular boards of every size in modes 2 and 3 at para 1, 2 and 4: the
    bulk densities are the infinite packing's under F, to 1e-13; volume and
    bulk volume det F times their grains' regular volume; the triple-line
    ratio the ideal one; no grain counted as not star-shaped or broken."""
    for n in REGULAR_SIZES:
        for mode, d in ((2, 1.0), (3, 1.0), (3, 5.0)):
            if d != 1.0 and n not in (5, 16):
                continue
            board = (n, n, n)
            header, rows = sweep_rows(sweep, regular_arguments(board, d, mode, [1, 2, 4]))
            require_columns(header, BULK_COLUMNS + TRIPLE_LINE_COLUMNS + GRAIN_COUNT_COLUMNS)
            inner = inner_grain_count(board)
            for row in rows:
                name = f"regular {n}^3 grain {d} mode {mode} para {row['para']}"
                check_regular_row(name, row, mode, d, len(walk(*board)), inner)


def check_regular_row(name, row, mode, d, grains, inner):
    f = deformation(mode, row["para"])
    exact = packing(f, d)
    check_close(f"{name}: volume", number(row, "volume"), grains * exact["cell_volume"], 1e-12)
    check(number(row, "bulk_grains") == inner,
          f"{name}: bulk_grains {row['bulk_grains']}, the board has {inner} inner grains")
    check_close(f"{name}: bulk_volume", number(row, "bulk_volume"), inner * exact["cell_volume"],
                1e-12)
    for column in GRAIN_COUNT_COLUMNS:
        check(number(row, column) == 0, f"{name}: {column} {row[column]}")
    # Every grain's 36 edges, a third each, whether inside or on the surface.
    check_close(f"{name}: triple_line_length", number(row, "triple_line_length"),
                grains * exact["length"] / 3.0, 1e-12)
    check_close(f"{name}: triple_line_ratio", number(row, "triple_line_ratio"),
                number(row, "ideal_line_ratio"), 1e-12)
    expected = {"sv": exact["sv"], "lv": exact["lv"],
                **{f"{q}_{AXES[a]}": exact[q][a] for q in ("pl", "la", "pa") for a in range(3)}}
    for column, value in expected.items():
        if inner == 0:
            check(math.isnan(number(row, column)), f"{name}: {column} {row[column]}, not nan")
        else:
            check_close(f"{name}: {column}", number(row, column), value, 1e-13)


VOLUME_PARAS = {1: (0.01, 0.1, 0.5, 1, 3, 100, 1e4), 2: (0.01, 0.1, 0.5, 1, 3, 100, 1e4),
                3: (0.01, 0.1, 0.5, 1, 3, 100, 1e4), 4: (-1e4, -3, 0, 0.5, 100, 1e3, 1e4),
                5: (0.01, 0.1, 0.5, 1, 3, 100, 1e4)}


def volume_tolerance(board, d, mode, para):
    """1e-12, but for the strongest shear of mode 5 (16/p = 1600 at p = 0.01):
    there the step's own points, F applied in doubles, enclose a volume 2 to
    3e-12 from det F V0 (exact rational sums of the written points), so no
    measure of those points can meet 1e-12; test_sheared_volume_is_that_of_the_points
    bounds the measure against the points instead. On the board (4, 3, 5) of
    grain 5 the face centroids, means of corners some 24000 from the origin
    rounded to 2.7e-12, add rounding of the same order: its written points
    enclose 6.9e-12 from det F V0 (exactly, in rationals), and the row is
    within 5e-13 of them."""
    if mode == 5 and float(para) < 0.1:
        return 8e-12 if (board, d) == ((4, 3, 5), 5.0) else 5e-12
    return 1e-12


def test_regular_volume_is_det_f_v0(sweep):
    """On regular boards, volume is det F times the grains' regular volume in
    every mode over the whole range of para."""
    for board, d in (((4, 3, 5), 5.0), ((5, 5, 5), 1.0), ((3, 2, 2), 500.0)):
        v0 = len(walk(*board)) * d ** 3 / 2.0
        for mode, paras in VOLUME_PARAS.items():
            header, rows = sweep_rows(sweep, regular_arguments(board, d, mode, paras))
            require_columns(header, VOLUME_BY_TRIPLE_PRODUCTS)
            for row in rows:
                check_close(f"regular {board} grain {d} mode {mode} para {row['para']}: volume",
                            number(row, "volume"), determinant(mode, row["para"]) * v0,
                            volume_tolerance(board, d, mode, row["para"]))


def exact_enclosed_volume(points, triangles):
    """The volume the triangles enclose, in rationals: exact for the points as written."""
    from fractions import Fraction
    coordinates = [[Fraction(c) for c in point] for point in points.tolist()]
    six = Fraction(0)
    for a, b, c in triangles.tolist():
        (ax, ay, az), (bx, by, bz), (cx, cy, cz) = coordinates[a], coordinates[b], coordinates[c]
        six += ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx)
    return six / 6


def test_sheared_volume_is_that_of_the_points(sweep):
    """Mode 5 at para 0.01, whose triple products cancel some 10^5-fold: the
    volume is the written points' exact one to 2e-12."""
    header, _ = sweep_rows(sweep, regular_arguments((3, 2, 2), 5, 5, [1]))
    require_columns(header, VOLUME_BY_TRIPLE_PRODUCTS)
    for board, d in (((4, 3, 5), 5.0), ((5, 5, 5), 1.0)):
        with tempfile.TemporaryDirectory() as work:
            run_sweep(sweep, work, [*regular_arguments(board, d, 5, [0.01]), "--vtk", "steps",
                                    "--vtk-binary", "--output", "rows.csv"])
            _, (row,) = read_rows(os.path.join(work, "rows.csv"))
            points, triangles, _, _ = read_step(os.path.join(work, "steps",
                                                             f"step-{step_name(row)}.vtk"))
        check_close(f"regular {board} grain {d} mode 5 para 0.01: volume", number(row, "volume"),
                    float(exact_enclosed_volume(points, triangles)), 2e-12)


# ---------------------------------------------------------------- the rows

COLLAPSED = "perturbed mode 3 scaling 1 lcg15, a collapsed inner grain"
# name, options. Regular boards in every mode; perturbed boards under both
# generators and every scaling law; grain sizes 1, 5 and 500; boards with an
# axis of fewer than 5 positions, which have no inner grain.
ROW_CONFIGURATIONS = [
    ("regular mode 1", regular_arguments((6, 5, 7), 5, 1, [1, 0.5, 3])),
    ("regular mode 4 grain 1", regular_arguments((5, 6, 5), 1, 4, [0, -1.5, 2])),
    ("regular mode 5 grain 500", regular_arguments((6, 6, 6), 500, 5, [1, 3, 12])),
    ("perturbed mode 3 scaling 1 lcg15",
     ("--board", "7,7,7", "--intensities", "0.5", "--scaling", "1", "--para", "1,2,4",
      "--mode", "3", "--rng", "lcg15", "--replicates", "2")),
    ("perturbed mode 2 scaling 2 philox grain 500",
     ("--board", "6,5,8", "--grain", "500", "--intensities", "0,0.4", "--scaling", "2",
      "--para", "1,0.5,3", "--mode", "2", "--rng", "philox", "--seed", "7")),
    ("perturbed mode 4 scaling 3 philox grain 1",
     ("--board", "5,6,6", "--grain", "1", "--intensities", "0.3", "--scaling", "3",
      "--para=0,-1,2", "--mode", "4", "--rng", "philox")),
    ("perturbed mode 5 scaling none lcg15",
     ("--board", "6,6,5", "--intensities", "0.5", "--scaling", "none", "--para", "2,0.5",
      "--mode", "5", "--rng", "lcg15", "--seed", "12345")),
    ("perturbed mode 1 scaling 4 philox",
     ("--board", "8,8,8", "--intensities", "0.3,-0.3", "--scaling", "4", "--para", "1,2.5",
      "--mode", "1", "--rng", "philox", "--vtk-binary")),
    ("perturbed mode 3 scaling 4 lcg15, no inner grain",
     ("--board", "4,6,5", "--intensities", "0.5", "--scaling", "4", "--para", "1,3",
      "--mode", "3", "--rng", "lcg15")),
    ("perturbed mode 5 scaling 1 philox grain 1",
     ("--board", "5,5,5", "--grain", "1", "--intensities", "0.25", "--scaling", "1",
      "--para", "1,4", "--mode", "5", "--rng", "philox", "--seed", "99")),
    # At para 14 an inner grain's scaling factor is 0 (lcg15's draw of an
    # exact 0, with a new aggregate at every para): under the walk-order rule
    # it collapses onto its centre and points of one grain coincide (the mean
    # pull of its neighbours keeps its shared points apart).
    (COLLAPSED, ("--board", "9,9,9", "--intensities", "0.3", "--scaling", "1", "--mode", "3",
                 "--rng", "lcg15", "--redraw-each-para", "--seed", "9",
                 "--para", ",".join(map(str, range(1, 15))), "--scaling-rule", "walk",
                 "--vtk-binary")),
]


def option(arguments, name, default):
    for i, argument in enumerate(arguments):
        if argument == name:
            return arguments[i + 1]
        if argument.startswith(name + "="):
            return argument[len(name) + 1:]
    return default


def with_options(arguments, **values):
    """The arguments with the options named (--para as para) set to new values."""
    kept, skip_next = [], False
    for argument in arguments:
        name = argument.split("=", 1)[0]
        if skip_next:
            skip_next = False
        elif name[2:] in values:
            skip_next = "=" not in argument
        else:
            kept.append(argument)
    return (*kept, *(f"--{name}={value}" for name, value in values.items()))


def mode_of(arguments):
    return int(option(arguments, "--mode", "3"))


def reference_steps(sweep, arguments):
    """The undeformed board of each replicate's and intensity's first step:
    that step itself where its para is the identity, else the first step of
    the same run with the identity first (the mode's; mode 3's for mode 5,
    which has none), which draws the same board."""
    mode, paras = mode_of(arguments), option(arguments, "--para", "").split(",")
    identity = IDENTITY_PARA.get(mode)
    if identity is not None and float(paras[0]) == identity:
        _, steps = measured_steps(sweep, arguments)
    else:
        identity = 1.0 if identity is None else identity
        check(all(float(p) != identity for p in paras[1:]), "a reference para that is a step's")
        _, steps = measured_steps(sweep, with_options(
            arguments, mode=3 if mode == 5 else mode, para=",".join([repr(identity), *paras[1:]])))
    references = {}
    for row, got in steps:
        references.setdefault((row["replicate"], row["intensity"]), got)
    return references


def configurations(sweep):
    for name, arguments in ROW_CONFIGURATIONS:
        header, steps = measured_steps(sweep, arguments)
        for row, got in steps:
            step = (f"{name}, replicate {row['replicate']} intensity {row['intensity']} "
                    f"para {row['para']}")
            yield name, arguments, header, step, row, got


def test_rows_volume(sweep):
    """volume is the divergence theorem's on every board, regular and perturbed."""
    for name, arguments, header, step, row, got in configurations(sweep):
        require_columns(header, VOLUME_BY_TRIPLE_PRODUCTS)
        check_close(f"{step}: volume", number(row, "volume"), got["volume"], 1e-12)


def test_rows_bulk_densities(sweep):
    for name, arguments, header, step, row, got in configurations(sweep):
        require_columns(header, BULK_COLUMNS)
        check(number(row, "bulk_grains") == got["bulk_grains"],
              f"{step}: bulk_grains {row['bulk_grains']} against {got['bulk_grains']}")
        check_close(f"{step}: bulk_volume", number(row, "bulk_volume"), got["bulk_volume"], 1e-12)
        expected = {"sv": got["sv"], "lv": got["lv"],
                    **{f"{q}_{AXES[a]}": got[q][a] for q in ("pl", "la", "pa") for a in range(3)}}
        for column, value in expected.items():
            if got["bulk_grains"] == 0:
                check(math.isnan(number(row, column)), f"{step}: {column} {row[column]}, not nan")
            else:
                check_close(f"{step}: {column}", number(row, column), value, 1e-12)


def test_rows_triple_lines(sweep):
    references = {}
    for name, arguments, header, step, row, got in configurations(sweep):
        require_columns(header, TRIPLE_LINE_COLUMNS)
        if name not in references:
            references[name] = reference_steps(sweep, arguments)
        reference = references[name][(row["replicate"], row["intensity"])]
        check_close(f"{step}: triple_line_length", number(row, "triple_line_length"),
                    got["triple_line_length"], 1e-12)
        check_close(f"{step}: triple_line_ratio", number(row, "triple_line_ratio"),
                    got["triple_line_length"] / reference["triple_line_length"], 1e-12)


def test_rows_grain_counts(sweep):
    """Whole numbers, at least 0; 0 on regular boards."""
    for name, arguments, header, step, row, got in configurations(sweep):
        require_columns(header, GRAIN_COUNT_COLUMNS)
        for column in GRAIN_COUNT_COLUMNS:
            value = number(row, column)
            check(value >= 0 and value == int(value), f"{step}: {column} {row[column]}")
            if name.startswith("regular"):
                check(value == 0, f"{step}: {column} {row[column]} on a regular board")


def test_rows_unchanged_columns(sweep):
    """boundary_area over every grain's faces, as fans about their centroids
    under the mean pull and as the fixed program's fans under the walk order,
    boundary_ratio against the reference, line_length of creases and
    diagonals, the ideal ratios and the von Mises strain of the step's matrix."""
    import numpy
    references = {}
    for name, arguments, header, step, row, got in configurations(sweep):
        if name not in references:
            references[name] = reference_steps(sweep, arguments)
        reference = references[name][(row["replicate"], row["intensity"])]
        mode = mode_of(arguments)
        area = "fixed_boundary_area" if option(arguments, "--scaling-rule", "mean") == "walk" \
            else "surface_boundary_area"
        check_close(f"{step}: boundary_area", number(row, "boundary_area"), got[area], 1e-12)
        check_close(f"{step}: boundary_ratio", number(row, "boundary_ratio"),
                    got[area] / reference[area], 1e-12)
        check_close(f"{step}: line_length", number(row, "line_length"),
                    number(row, "crease_length") + number(row, "diagonal_length"), 1e-12)
        f = deformation(mode, row["para"])
        cell, undeformed = packing(f, 1.0), packing(numpy.eye(3), 1.0)
        check_close(f"{step}: ideal_line_ratio", number(row, "ideal_line_ratio"),
                    cell["length"] / undeformed["length"], 1e-12)
        check_close(f"{step}: ideal_boundary_ratio", number(row, "ideal_boundary_ratio"),
                    cell["surface"] / undeformed["surface"], 1e-12)
        check_close(f"{step}: von_mises_strain", number(row, "von_mises_strain"),
                    von_mises_by_eigenvalues(f), 1e-12, 1e-14)
        closed = von_mises_closed_form(mode, row["para"])
        if closed is not None:
            check_close(f"{step}: von_mises_strain against its closed form",
                        number(row, "von_mises_strain"), closed, 1e-12, 1e-14)
        if name.startswith("regular"):
            check(number(row, "diagonal_length") == 0,
                  f"{step}: diagonal_length {row['diagonal_length']} on a regular board")


def test_geometry_of_the_step_files(sweep):
    """This computation itself: on every board the inner grains the indices
    give (the fluctuation keeps shared points shared), and on regular boards
    the packing's densities."""
    for name, arguments, header, step, row, got in configurations(sweep):
        board = tuple(int(n) for n in option(arguments, "--board", "").split(","))
        check(got["bulk_grains"] == inner_grain_count(board),
              f"{step}: {got['bulk_grains']} inner grains found, {inner_grain_count(board)} "
              "on the board")
        check((got["merged_points"] > 0) == (name == COLLAPSED and row["para"] == "14"),
              f"{step}: {got['merged_points']} points where a grain's points coincide")
        if not name.startswith("regular"):
            continue
        d, mode = float(option(arguments, "--grain", "5")), mode_of(arguments)
        exact = packing(deformation(mode, row["para"]), d)
        for quantity in ("sv", "lv"):
            check_close(f"{step}: {quantity} of the step file", got[quantity], exact[quantity],
                        1e-13)
        for quantity in ("pl", "la", "pa"):
            for axis in range(3):
                check_close(f"{step}: {quantity}_{AXES[axis]} of the step file",
                            got[quantity][axis], exact[quantity][axis], 1e-13)


# ---------------------------------------------------------------- the bulk

def test_bulk_densities_have_no_size_trend(sweep):
    """Perturbed boards of 8 to 64 positions, 8 replicates each: the bulk
    densities agree within their replicate scatter, and the slope of a fit
    a/n + b is within three of its standard errors of 0."""
    import numpy
    sizes = (8, 16, 32, 64)
    for scaling in ("none", "1"):
        means, errors = {}, {}
        for n in sizes:
            header, rows = sweep_rows(sweep, ("--board", f"{n},{n},{n}", "--intensities", "0.3",
                                              "--scaling", scaling, "--rng", "philox",
                                              "--para", "1", "--replicates", "8"))
            require_columns(header, BULK_COLUMNS)
            for column in ("sv", "lv", "pl_x"):
                values = numpy.array([number(row, column) for row in rows])
                means[column, n] = values.mean()
                errors[column, n] = values.std(ddof=1) / math.sqrt(len(values))
        for column in ("sv", "lv", "pl_x"):
            name = f"scaling {scaling}: {column}"
            for a, b in itertools.combinations(sizes, 2):
                spread = math.hypot(errors[column, a], errors[column, b])
                check(abs(means[column, a] - means[column, b]) <= 3 * spread,
                      f"{name}: mean {means[column, a]!r} at n = {a} and {means[column, b]!r} at "
                      f"n = {b}, {abs(means[column, a] - means[column, b]) / spread:.2f} "
                      "standard errors apart")
            weights = numpy.array([1.0 / errors[column, n] ** 2 for n in sizes])
            design = numpy.array([[1.0 / n, 1.0] for n in sizes])
            covariance = numpy.linalg.inv(design.T @ (design * weights[:, None]))
            slope, _ = covariance @ design.T @ (weights * numpy.array([means[column, n]
                                                                       for n in sizes]))
            error = math.sqrt(covariance[0, 0])
            check(abs(slope) <= 3 * error, f"{name}: slope {slope!r} of 1/n, "
                                           f"{abs(slope) / error:.2f} standard errors from 0")


def test_triple_lines_are_continuous_in_the_intensity(sweep):
    """From intensity 0 to 1e-8 the triple lines and their points change by
    less than 1e-6, undeformed and stretched: no line appears or goes with a
    fold test. At para 1, the reference, the ratio is 1 by definition; at
    para 2 it is measured against it."""
    header, rows = sweep_rows(sweep, ("--board", "40,40,40", "--scaling", "none", "--rng",
                                      "philox", "--intensities", "0,1e-12,1e-10,1e-8",
                                      "--para", "1,2"))
    require_columns(header, TRIPLE_LINE_COLUMNS + BULK_COLUMNS)
    regular = {row["para"]: row for row in rows if number(row, "intensity") == 0}
    check(sorted(regular) == ["1", "2"], "rows of intensity 0 at para 1 and 2")
    for row in rows:
        for column in ["lv", "pa_x", "pa_y", "pa_z", "triple_line_length", "triple_line_ratio",
                       "sv", "pl_x"]:
            check_close(f"intensity {row['intensity']} para {row['para']}: {column}",
                        number(row, column), number(regular[row["para"]], column), 1e-6)


# ---------------------------------------------------------------- running

GROUPS = {"packing": [test_von_mises_closed_forms, test_packing_closed_forms_by_cell,
                      test_matrices_match_the_steps,
                      test_regular_boards_have_the_packing_densities,
                      test_regular_volume_is_det_f_v0, test_sheared_volume_is_that_of_the_points],
          "rows": [test_rows_volume, test_rows_bulk_densities, test_rows_triple_lines,
                   test_rows_grain_counts, test_rows_unchanged_columns,
                   test_geometry_of_the_step_files],
          "bulk": [test_bulk_densities_have_no_size_trend,
                   test_triple_lines_are_continuous_in_the_intensity]}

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
    global RUNNING_AS_SCRIPT
    RUNNING_AS_SCRIPT = True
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
    passed = failed = skipped = 0
    for group in options.group or sorted(GROUPS):
        for test in GROUPS[group]:
            try:
                test(sweep) if test.__code__.co_argcount else test()
                passed += 1
                print(f"passed {test.__name__}")
            except Skipped as reason:
                skipped += 1
                print(f"skipped {test.__name__}: {reason}")
            except Failure as failure:
                failed += 1
                print(f"FAILED {test.__name__}: {failure}")
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else SKIP if not passed else 0


if __name__ == "__main__":
    sys.exit(main())
