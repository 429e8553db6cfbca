"""Bad options, fatal conditions of the experiment and misuse of a Board: each
raises a Python exception with the library's or the program's words, and
the interpreter goes on."""

import re

import numpy as np
import pytest

import tetrastereo
from conftest import assert_same_table, read_table, run_program

# Keyword arguments and the program's command line that it refuses.
BAD_OPTIONS = {
    "board of zero": (dict(board=(0, 2, 2)), ["--board", "0,2,2"]),
    "board of a fraction": (dict(board=(3.5, 2, 2)), ["--board", "3.5,2,2"]),
    "board too large": (dict(board=(2000, 2000, 2000)), ["--board", "2000,2000,2000"]),
    "grain below 1e-10": (dict(grain=1e-11), ["--grain", "1e-11"]),
    "infinite grain": (dict(grain=float("inf")), ["--grain", "inf"]),
    "mode 6": (dict(mode=6), ["--mode", "6"]),
    "scaling 5": (dict(scaling=5), ["--scaling", "5"]),
    "intensity beyond 1": (dict(intensities=(-0.5, 2)), ["--intensities=-0.5,2"]),
    "repeated intensity": (dict(intensities=[0.5, 0.5]), ["--intensities", "0.5,0.5"]),
    "no para": (dict(para=[]), ["--para", ""]),
    "para zero in mode 3": (dict(para=[0, 1]), ["--para", "0,1"]),
    "para range backwards": (dict(para="3:1:1"), ["--para", "3:1:1"]),
    "seed beyond 32 bits": (dict(seed=2 ** 32), ["--seed", "4294967296"]),
    "no replicates": (dict(replicates=0), ["--replicates", "0"]),
    "unknown generator": (dict(rng="mt19937"), ["--rng", "mt19937"]),
    "an option as a value": (dict(rng="--help"), ["--rng=--help"]),
    "negative threads": (dict(threads=-1), ["--threads=-1"]),
    "range beyond the replicates": (dict(replicates=3, replicate_range=(2, 4)),
                                    ["--replicates", "3", "--replicate-range", "2:4"]),
    "empty range": (dict(replicate_range=(2, 2)), ["--replicate-range", "2:2"]),
}


@pytest.mark.parametrize("case", BAD_OPTIONS)
def test_bad_option_raises_the_programs_message(case):
    keywords, command_line = BAD_OPTIONS[case]
    status, output, errors = run_program(*command_line)
    assert status == 2 and output == ""
    with pytest.raises(ValueError) as raised:
        tetrastereo.sweep(**keywords)
    assert str(raised.value) + "\n" == errors


# Four replicates of two-grain boards go through; the fifth inverts a grain
# at its second step.
FAILING = dict(board=(2, 2, 2), scaling=1, intensities=(0.8,), seed=1, para="1:3:1",
               replicates=20)
FAILING_COMMAND = ["--board", "2,2,2", "--scaling", "1", "--intensities", "0.8", "--seed", "1",
                   "--para", "1:3:1", "--quiet"]


def test_experiment_error_names_the_step_and_keeps_the_rows(tmp_path):
    status, output, errors = run_program(*FAILING_COMMAND, "--replicates", "20")
    assert status == 1
    # The rows on standard output, the step and its message on standard error.
    (tmp_path / "rows.csv").write_text(output)
    printed_rows = read_table(tmp_path / "rows.csv", {"replicate"})
    assert errors == ("tetrastereo-sweep: replicate 4, intensity 0.8, para 2: "
                      "found negative volume\n")
    with pytest.raises(tetrastereo.ExperimentError) as raised:
        tetrastereo.sweep(**FAILING)
    error = raised.value
    assert isinstance(error, tetrastereo.FatalError)
    assert error.message == "found negative volume"
    assert error.status == 1
    # The program printed the rows up to the step before.
    last = printed_rows.iloc[-1]
    assert (last["replicate"], last["para"]) == (4, 1.0)
    assert (error.replicate, error.intensity, error.para) == (4, 0.8, 2.0)
    assert str(error) == "replicate 4, intensity 0.8, para 2.0: found negative volume"
    assert_same_table(error.rows, printed_rows)
    assert error.rows.attrs["replicates"] == 20
    assert error.rows.attrs["replicates_held"] == [[0, 4]]
    assert error.rows.attrs["failure"]["replicate"] == 4


def test_a_run_beyond_the_lcg15_period_warns_as_the_program_does():
    replicates = 2_000_000
    status, _, errors = run_program(*FAILING_COMMAND, "--replicates", str(replicates))
    assert status == 1
    draws = errors.split("this run draws ")[1].split(" ")[0]
    warning = f"this run draws {draws} random numbers, more than the period 2^32 of the lcg15"
    with pytest.warns(RuntimeWarning, match=re.escape(warning)):
        with pytest.raises(tetrastereo.ExperimentError):
            tetrastereo.sweep(**{**FAILING, "replicates": replicates})


def test_the_module_goes_on_after_an_experiment_error(tmp_path):
    with pytest.raises(tetrastereo.ExperimentError):
        tetrastereo.sweep(**FAILING)
    kept = tetrastereo.sweep(**{**FAILING, "replicates": 4})
    assert len(kept) == 12


# Misuse of a Board, and the exception with its message.
BOARD_MISUSE = {
    "Tetra off the board": (lambda b: b.vertices(3, 0, 0), tetrastereo.FatalError,
                            "the Tetra that you requested is out of board, aborted"),
    "negative Tetra index": (lambda b: b.vertices(0, -2, 0), tetrastereo.FatalError,
                             "the Tetra that you requested is out of board, aborted"),
    "index of mixed parity": (lambda b: b.vertices(1, 0, 0), tetrastereo.FatalError,
                              "the Tetra that you requested is neither odd nor even, aborted"),
    "intensity out of range": (
        lambda b: b.fluctuate(1.5), tetrastereo.FatalError,
        "randomIntensity too large, should be within -1 and 1, aborted"),
    "intensity out of range, one pass": (
        lambda b: b.prepare_lattice(-2.0, 1), tetrastereo.FatalError,
        "randomIntensity too large, should be within -1 and 1, aborted"),
    "scaling law 5": (lambda b: b.scale(5), tetrastereo.FatalError,
                      "the case has not beed defined, aborted"),
    "scaling by a name": (lambda b: b.scale("half"), ValueError,
                          "scaling: expected 1, 2, 3, 4 or 'none', not 'half'"),
    "plane strain of zero": (lambda b: b.set_mode(1, 0.0), tetrastereo.FatalError,
                             "s11=0 is not allowed"),
    "stretch along z of zero": (lambda b: b.set_mode(3, 1e-50), tetrastereo.FatalError,
                                "s33=0 is not allowed"),
    "mode 0": (lambda b: b.set_mode(0, 1.0), ValueError, "mode: expected 1 to 5"),
    "matrix of two rows": (lambda b: b.strain([[1, 0, 0], [0, 1, 0]]), ValueError,
                           "expected a 3 x 3 matrix"),
    "point past the lattice": (lambda b: b.point(b.point_count), IndexError,
                               "point 432: expected 0 to 431"),
    "cell not stored": (lambda b: b.stored_index((3, 0, 0), 0), IndexError,
                        "cell (3, 0, 0) is not stored"),
    "point 12 of a cell": (lambda b: b.defined_index((0, 0, 0), 12), IndexError,
                           "point 12 of a cell: expected 0 to 11"),
    "negative threads": (lambda b: setattr(b, "threads", -1), ValueError,
                         "threads: expected 0 (all cores) or more"),
    "unknown generator": (lambda b: b.reseed(1, "mt19937"), ValueError,
                          "rng: expected 'lcg15' or 'philox', not 'mt19937'"),
    "zero-sized board": (lambda b: tetrastereo.Board(0, 2, 2), tetrastereo.FatalError,
                         "Not available for ordering zero number of tetrakaidecahedra, "
                         "mission aborted"),
    "grain below 1e-10": (lambda b: tetrastereo.Board(3, 2, 2, 1e-11), tetrastereo.FatalError,
                          "grain size is too small, mission aborted"),
}


@pytest.mark.parametrize("case", BOARD_MISUSE)
def test_board_misuse_raises(case):
    board = tetrastereo.Board(3, 2, 2)
    misuse, error_type, message = BOARD_MISUSE[case]
    with pytest.raises(error_type) as raised:
        misuse(board)
    assert str(raised.value) == message
    if error_type is tetrastereo.FatalError:
        assert raised.value.status == 1


def test_an_inverted_grain_ends_the_totals_not_the_interpreter():
    board = tetrastereo.Board(3, 2, 2)
    board.strain(np.diag([1.0, 1.0, -1.0]))
    with pytest.raises(tetrastereo.FatalError, match="found negative volume"):
        board.totals()
    assert board.grain_measures()["inverted"].all()
    board.generate_lattice()
    board.strain_matrix = np.identity(3)
    assert board.totals()["volume"] == pytest.approx(3 * 5.0 ** 3 / 2, rel=1e-14)
