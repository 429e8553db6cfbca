"""tetrastereo.Board: its operations against the program's rows, the lattice
points as a view of the board's memory, each grain's measures and surface
against the regular packing's closed forms."""

import gc
import math

import numpy as np
import pytest

import tetrastereo
from conftest import program_rows, same_bits, usable_cpus

TOTALS = ["boundary_area", "crease_length", "diagonal_length", "line_length", "volume", "sv",
          "lv", "pl_x", "pl_y", "pl_z", "la_x", "la_y", "la_z", "pa_x", "pa_y", "pa_z",
          "stretch_1", "stretch_2", "stretch_3",
          *(f"axis{k}_{u}" for k in (1, 2, 3) for u in "xyz"),
          "pl_1", "pl_2", "pl_3", "sv_isotropic", "sv_planar", "sv_linear", "fit_residual",
          *(f"fabric_{e}" for e in ("xx", "yy", "zz", "xy", "xz", "yz", "1", "2", "3")),
          "anisotropy", "orientation_parallel", "orientation_perpendicular"]


def sequential_sum(values):
    """Left to right, as the library adds the fixed experiment's totals."""
    total = 0.0
    for value in values:
        total += value
    return total


def compensated_sum(values):
    """Left to right with what each addition rounds away kept beside
    (Neumaier), as the library adds the measures of shapes and of the bulk."""
    total, compensation = 0.0, 0.0
    for value in values:
        value = float(value)
        added = total + value
        if abs(total) >= abs(value):
            compensation += (total - added) + value
        else:
            compensation += (value - added) + total
        total = added
    return total + compensation


@pytest.mark.parametrize("rng", ["lcg15", "philox"])
@pytest.mark.parametrize("threads", [1, 0])
@pytest.mark.parametrize("one_pass", [False, True])
def test_composed_steps_measure_the_sweeps_rows(rng, threads, one_pass, tmp_path):
    mode, scaling, intensities, paras = 5, 2, [0.0, 0.5], [1.0, 2.0, 3.5]
    rows = program_rows(tmp_path, "--board", "4,3,5", "--mode", str(mode), "--scaling",
                        str(scaling), "--intensities", "0,0.5", "--para", "1,2,3.5", "--rng", rng,
                        "--redraw-each-para")
    board = tetrastereo.Board(4, 3, 5, 5.0, seed=1, rng=rng, threads=threads)
    steps = [(intensity, para) for intensity in intensities for para in paras]
    for (intensity, para), (_, row) in zip(steps, rows.iterrows(), strict=True):
        if one_pass:
            board.prepare_lattice(intensity, scaling)
        else:
            board.generate_lattice()
            board.fluctuate(intensity)
            board.scale(scaling)
        board.set_mode(mode, para)
        board.apply_strain()
        totals = board.totals()
        for name in TOTALS:
            assert same_bits(totals[name], row[name]), (intensity, para, name)


def test_keeping_sizes_draws_as_the_sweep_does(tmp_path):
    rows = program_rows(tmp_path, "--scaling", "none", "--intensities", "0.5", "--para", "2,3",
                        "--rng", "lcg15", "--redraw-each-para")
    board = tetrastereo.Board(3, 2, 2)
    for para, (_, row) in zip([2.0, 3.0], rows.iterrows()):
        board.generate_lattice()
        board.fluctuate(0.5)
        board.scale("none")
        board.set_mode(3, para)
        board.apply_strain()
        assert same_bits(board.totals()["boundary_area"], row["boundary_area"])


S = math.sqrt
# Each mode's matrix at para p, as the modes are defined.
MODE_MATRICES = {
    1: lambda p: [[p, 0, 0], [0, 1, 0], [0, 0, 1 / p]],
    2: lambda p: [[p, 0, 0], [0, 1 / S(p), 0], [0, 0, 1 / S(p)]],
    3: lambda p: [[1 / S(p), 0, 0], [0, 1 / S(p), 0], [0, 0, p]],
    4: lambda p: [[1, 0, p], [0, 1, 0], [0, 0, 1]],
    5: lambda p: [[p, 0, 16 / p], [0, 1, 0], [0, 0, p]],
}


@pytest.mark.parametrize("mode", MODE_MATRICES)
def test_modes_set_their_matrices(mode):
    board = tetrastereo.Board(3, 2, 2)
    board.set_mode(mode, 2.5)
    assert same_bits(board.strain_matrix, np.array(MODE_MATRICES[mode](2.5), dtype=float))
    before = board.points.copy()
    board.apply_strain()
    assert np.allclose(board.points, before @ board.strain_matrix.T, rtol=0, atol=1e-12)


def test_strain_sets_and_applies_a_matrix():
    matrix = [[1.1, 0.2, 0.0], [0.0, 0.9, 0.1], [0.05, 0.0, 1.0]]
    board = tetrastereo.Board(3, 3, 3)
    regular = board.points.copy()
    board.strain(matrix)
    assert same_bits(board.strain_matrix, np.array(matrix))
    assert np.allclose(board.points, regular @ np.array(matrix).T, rtol=0, atol=1e-12)


def walk(nx, ny, nz):
    """The grains in walk order: i outermost, all-even or all-odd triples."""
    return [(i, j, k) for i in range(nx) for j in range(ny) for k in range(nz)
            if i % 2 == j % 2 == k % 2]


def test_regular_grains_have_the_closed_forms():
    d = 2.0
    board = tetrastereo.Board(5, 4, 3, d)
    grains = board.grain_measures()
    order = walk(5, 4, 3)
    assert board.grain_count == len(order)
    assert [tuple(ijk) for ijk in zip(grains["i"], grains["j"], grains["k"])] == order
    assert np.array_equal(grains["centre"], (np.array(order) + 1) / 2 * d)
    assert np.allclose(grains["volume"], d ** 3 / 2, rtol=1e-14, atol=0)
    assert np.allclose(grains["surface_area"], (6 + 12 * math.sqrt(3)) * d ** 2 / 8, rtol=1e-14,
                       atol=0)
    assert np.allclose(grains["crease_length"], 9 * math.sqrt(2) * d, rtol=1e-14, atol=0)
    assert np.all(grains["diagonal_length"] == 0)
    assert not grains["inverted"].any()


def deformed_board(threads):
    board = tetrastereo.Board(6, 5, 4, 3.0, seed=11, rng="philox", threads=threads)
    board.prepare_lattice(0.4, 4)
    board.set_mode(4, 0.6)
    board.apply_strain()
    return board


def test_grain_measures_add_up_to_the_totals_on_any_threads():
    one, all_cores = deformed_board(1).grain_measures(), deformed_board(0).grain_measures()
    for name, values in one.items():
        assert same_bits(values, all_cores[name]), name
    totals = deformed_board(0).totals()
    assert same_bits(0.5 * compensated_sum(one["surface_area"]), totals["boundary_area"])
    assert same_bits(0.5 * sequential_sum(one["fixed_fan_surface_area"]),
                     totals["fixed_fan_boundary_area"])
    assert same_bits(sequential_sum(one["crease_length"] / 3.0), totals["crease_length"])
    assert same_bits(sequential_sum(one["diagonal_length"] / 2.0), totals["diagonal_length"])
    assert same_bits(compensated_sum(one["volume"]), totals["volume"])
    assert same_bits(compensated_sum(one["edge_length"] / 3.0), totals["triple_line_length"])
    assert one["in_bulk"].sum() == totals["bulk_grains"]
    # The deformed centre is the regular one under the shear.
    regular = (np.stack([one["i"], one["j"], one["k"]], axis=1) + 1) / 2 * 3.0
    assert np.allclose(one["centre"][:, 0], regular[:, 0] + 0.6 * regular[:, 2], rtol=1e-15)


def enclosed_volumes(points, triangles):
    """Each closed surface's volume by the divergence theorem."""
    a, b, c = (points[:, triangles[:, n], :] for n in range(3))
    return np.einsum("gti,gti->g", a, np.cross(b, c)) / 6


def test_grain_surfaces_close_every_grain_facing_outwards():
    d = 2.0
    board = tetrastereo.Board(4, 3, 3, d)
    points, triangles = board.grain_surfaces()
    # Each face is a fan about its centroid: 24 vertices and 14 centroids, a
    # triangle for each of the faces' 6 * 4 + 8 * 6 edges.
    assert points.shape == (board.grain_count, 38, 3) and triangles.shape == (72, 3)
    assert np.allclose(enclosed_volumes(points, triangles), d ** 3 / 2, rtol=1e-13, atol=0)
    centres = board.grain_measures()["centre"]
    a, b, c = (points[:, triangles[:, n], :] for n in range(3))
    normals = np.cross(b - a, c - a)
    outwards = np.einsum("gti,gti->gt", normals, (a + b + c) / 3 - centres[:, None, :])
    assert np.all(outwards > 0)


def test_deformed_grain_surfaces_enclose_the_grain_volumes():
    board = deformed_board(0)
    points, triangles = board.grain_surfaces()
    assert np.allclose(enclosed_volumes(points, triangles), board.grain_measures()["volume"],
                       rtol=1e-12, atol=0)
    for g, (i, j, k) in enumerate(walk(6, 5, 4)):
        assert np.array_equal(points[g, :24], board.vertices(i, j, k))


def test_flat_surfaces_number_the_points_of_all_grains():
    board = deformed_board(0)
    points, triangles = board.grain_surfaces()
    flat_points, flat_triangles = board.grain_surfaces(flat=True)
    grains, per_grain = board.grain_count, points.shape[1]
    count = len(triangles)
    assert np.array_equal(flat_points, points.reshape(grains * per_grain, 3))
    assert flat_triangles.shape == (grains * count, 3)
    for g in (0, grains // 2, grains - 1):
        assert np.array_equal(flat_triangles[count * g:count * (g + 1)], triangles + per_grain * g)
    assert np.array_equal(flat_points[flat_triangles[count * 3:count * 4]], points[3][triangles])


def test_points_are_a_writable_view_of_the_board():
    board = tetrastereo.Board(4, 4, 4)
    points = board.points
    n = board.stored_count
    assert points.shape == (n, 3) and points.strides == (8, 8 * n)
    assert points.flags.writeable and not points.flags.owndata
    assert points.base is board
    assert np.shares_memory(points, board.points)
    cell, p = (1, 2, 0), 7
    points[board.stored_index(cell, p)] = (1.25, -2.5, 3.75)
    assert np.array_equal(board.point(board.defined_index(cell, p)), [1.25, -2.5, 3.75])


def test_a_point_moved_through_the_view_changes_the_totals():
    board = tetrastereo.Board(7, 7, 7)
    board.fluctuate(0.3)
    before = board.totals()
    vertex = board.vertices(3, 3, 3)[5]
    row = np.flatnonzero((board.points == vertex).all(axis=1))
    assert len(row) == 1
    board.points[row[0], 0] += 0.2
    assert board.vertices(3, 3, 3)[5][0] == vertex[0] + 0.2
    moved = board.totals()
    for name in ["boundary_area", "line_length", "sv"]:
        assert moved[name] != before[name], name
    # The point is inside the aggregate: what one grain gains, its neighbours lose.
    assert moved["volume"] == pytest.approx(before["volume"], rel=1e-13)
    board.points[row[0]] = vertex
    assert board.totals() == before


def test_the_view_keeps_the_board_alive():
    points = tetrastereo.Board(3, 2, 2).points
    gc.collect()
    points[:] = 2.0
    assert isinstance(points.base, tetrastereo.Board)
    assert np.all(points.base.vertices(0, 0, 0) == 2.0)


def test_random_source_restarts_from_its_seed():
    board = tetrastereo.Board(3, 2, 2, seed=5, rng="philox")
    assert (board.seed, board.rng, board.draws) == (5, "philox", 0)
    board.fluctuate(0.5)
    assert board.draws == 3 * board.point_count
    first = board.points.copy()
    board.reseed(5)
    board.generate_lattice()
    board.fluctuate(0.5)
    assert np.array_equal(board.points, first)
    board.reseed(5, "lcg15")
    board.generate_lattice()
    board.fluctuate(0.5)
    assert board.rng == "lcg15" and not np.array_equal(board.points, first)


def test_threads_zero_is_all_cores():
    board = tetrastereo.Board(3, 2, 2, threads=2)
    assert board.threads == 2
    board.threads = 0
    assert board.threads == usable_cpus()
