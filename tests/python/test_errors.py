"""Bad options, fatal conditions of the experiment and misuse of a Board: each
raises a Python exception with the library's or the program's words, and
the interpreter goes on."""

import os
import re
import subprocess
import sys

import numpy as np
import pytest

import tetrastereo
from conftest import (ROW_INTEGER_COLUMNS, assert_same_table, program_rows, read_table, run_program,
                      same_bits)

# Keyword arguments and the program's command line that it refuses.
BAD_OPTIONS = {
    "board of zero": (dict(board=(0, 2, 2)), ["--board", "0,2,2"]),
    "board of a fraction": (dict(board="3.5,2,2"), ["--board", "3.5,2,2"]),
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


# Seven replicates of two-grain boards go through; the eighth has a grain
# whose surface crosses itself at its second step (with the fixed
# experiment's randomness: lcg15 and a new aggregate at every para).
FAILING = dict(board=(2, 2, 2), scaling=1, intensities=(0.8,), seed=398, para="1:3:1",
               replicates=20, rng="lcg15", redraw_each_para=True)
FAILING_COMMAND = ["--board", "2,2,2", "--scaling", "1", "--intensities", "0.8", "--seed", "398",
                   "--para", "1:3:1", "--rng", "lcg15", "--redraw-each-para", "--quiet"]


def test_experiment_error_names_the_step_and_keeps_the_rows(tmp_path):
    status, output, errors = run_program(*FAILING_COMMAND, "--replicates", "20")
    assert status == 1
    # The rows on standard output, the step and its message on standard error.
    (tmp_path / "rows.csv").write_text(output)
    printed_rows = read_table(tmp_path / "rows.csv", ROW_INTEGER_COLUMNS)
    assert errors == ("tetrastereo-sweep: replicate 7, intensity 0.8, para 2: found a broken "
                      "grain: grain 0 at (0, 0, 0): its surface crosses itself (--broken-grains "
                      "count measures it as it is and goes on; --rng philox draws the aggregate "
                      "from finer deviates)\n")
    with pytest.raises(tetrastereo.ExperimentError) as raised:
        tetrastereo.sweep(**FAILING)
    error = raised.value
    assert isinstance(error, tetrastereo.FatalError)
    assert error.message == ("found a broken grain: grain 0 at (0, 0, 0): its surface crosses "
                             "itself")
    assert error.status == 1
    # The program printed the rows up to the step before.
    last = printed_rows.iloc[-1]
    assert (last["replicate"], last["para"]) == (7, 1.0)
    assert (error.replicate, error.intensity, error.para) == (7, 0.8, 2.0)
    assert str(error) == ("replicate 7, intensity 0.8, para 2.0: found a broken grain: grain 0 at "
                          "(0, 0, 0): its surface crosses itself")
    assert_same_table(error.rows, printed_rows)
    assert error.rows.attrs["replicates"] == 20
    assert error.rows.attrs["replicates_held"] == [[0, 7]]
    assert error.rows.attrs["failure"]["replicate"] == 7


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
    # Issue: a matrix of zeros gave sv = nan where a zero stretch is documented as FatalError.
    "strain by zeros": (lambda b: b.strain(np.zeros((3, 3))), tetrastereo.FatalError,
                        "a strain matrix of determinant 0 is not allowed"),
    "strain flattening z": (lambda b: b.strain(np.diag([2.0, 0.5, 0.0])), tetrastereo.FatalError,
                            "a strain matrix of determinant 0 is not allowed"),
    "strain of two equal rows": (lambda b: b.strain([[1, 2, 0], [1, 2, 0], [0, 0, 1]]),
                                 tetrastereo.FatalError,
                                 "a strain matrix of determinant 0 is not allowed"),
    "strain matrix set to a shrink past zero": (
        lambda b: setattr(b, "strain_matrix", np.identity(3) * 1e-120), tetrastereo.FatalError,
        "a strain matrix of determinant 0 is not allowed"),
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


def test_an_inverted_board_is_measured_and_every_grain_counted_broken():
    board = tetrastereo.Board(3, 2, 2)
    board.strain(np.diag([1.0, 1.0, -1.0]))
    totals = board.totals()
    assert totals["volume"] == pytest.approx(-3 * 5.0 ** 3 / 2, rel=1e-14)
    assert totals["broken_grains"] == 3 and totals["nonstar_grains"] == 3
    grains = board.grain_measures()
    assert grains["broken"].all() and grains["nonstar"].all() and grains["inverted"].all()
    board.generate_lattice()
    board.strain_matrix = np.identity(3)
    assert board.totals()["volume"] == pytest.approx(3 * 5.0 ** 3 / 2, rel=1e-14)


NAN, INF = float("nan"), float("inf")

# Values that the library takes and the program refuses: each call raises
# ValueError with the program's message for the option that takes the value
# (its command line here), the option named by the call's argument.
PROGRAM_CHECKS = {
    "grain not a number": (lambda b: tetrastereo.Board(3, 2, 2, NAN), ["--grain", "nan"],
                           "--grain", "grain"),
    "infinite grain": (lambda b: tetrastereo.Board(3, 2, 2, INF), ["--grain", "inf"],
                       "--grain", "grain"),
    "intensity not a number": (lambda b: b.fluctuate(NAN), ["--intensities", "nan"],
                               "--intensities", "intensity"),
    "intensity not a number, one pass": (lambda b: b.prepare_lattice(NAN, 1),
                                         ["--intensities", "nan"], "--intensities", "intensity"),
    "negative stretch": (lambda b: b.set_mode(3, -1.0), ["--mode", "3", "--para=-1"],
                         "--para", "para"),
    "stretch not a number": (lambda b: b.set_mode(3, NAN), ["--mode", "3", "--para", "nan"],
                             "--para", "para"),
    "infinite plane strain": (lambda b: b.set_mode(1, INF), ["--mode", "1", "--para", "inf"],
                              "--para", "para"),
    "shear not a number": (lambda b: b.set_mode(4, NAN), ["--mode", "4", "--para", "nan"],
                           "--para", "para"),
    "mode 5 at zero": (lambda b: b.set_mode(5, 0.0), ["--mode", "5", "--para", "0"],
                       "--para", "para"),
    "negative seed": (lambda b: tetrastereo.Board(3, 2, 2, seed=-1), ["--seed=-1"],
                      "--seed", "seed"),
    "reseeded beyond 32 bits": (lambda b: b.reseed(2 ** 32), ["--seed", "4294967296"],
                                "--seed", "seed"),
    "threads beyond the program's": (lambda b: tetrastereo.Board(3, 2, 2, threads=5000),
                                     ["--threads", "5000"], "--threads", "threads"),
    "set to threads beyond the program's": (lambda b: setattr(b, "threads", 5000),
                                            ["--threads", "5000"], "--threads", "threads"),
}


@pytest.mark.parametrize("case", PROGRAM_CHECKS)
def test_a_value_is_checked_as_the_program_checks_it(case):
    call, command_line, option, argument = PROGRAM_CHECKS[case]
    status, output, errors = run_program(*command_line)
    assert status == 2 and output == ""
    refusal = errors.removeprefix(f"tetrastereo-sweep: {option} ").removesuffix("\n")
    assert refusal != errors
    board = tetrastereo.Board(3, 2, 2)
    with pytest.raises(ValueError) as raised:
        call(board)
    assert str(raised.value) == f"{argument} {refusal}"


# A refused value changes nothing: the library's refusal and the program's.
@pytest.mark.parametrize("refused", [
    lambda b: b.set_mode(3, -1.0), lambda b: b.set_mode(3, 1e-50), lambda b: b.set_mode(1, 0.0),
    lambda b: b.fluctuate(NAN), lambda b: b.prepare_lattice(NAN, 1), lambda b: b.scale(0),
    lambda b: b.strain(np.full((3, 3), NAN)), lambda b: b.reseed(-1)])
def test_a_refused_value_leaves_the_board_as_it_was(refused):
    board = tetrastereo.Board(3, 2, 2)
    board.prepare_lattice(0.5, 1)
    board.set_mode(3, 2.0)
    matrix, points, draws = board.strain_matrix, board.points.copy(), board.draws
    with pytest.raises((ValueError, tetrastereo.FatalError)):
        refused(board)
    assert same_bits(board.strain_matrix, matrix)
    assert same_bits(board.points, points)
    assert board.draws == draws


def test_a_matrix_of_not_a_number_is_refused():
    board = tetrastereo.Board(3, 2, 2)
    for matrix in (np.full((3, 3), NAN), np.diag([1.0, INF, 1.0])):
        with pytest.raises(ValueError, match="expected a 3 x 3 matrix of finite numbers"):
            board.strain(matrix)
        with pytest.raises(ValueError, match="expected a 3 x 3 matrix of finite numbers"):
            board.strain_matrix = matrix


def test_a_replicate_range_as_the_programs_text(tmp_path):
    assert_same_table(tetrastereo.sweep(replicate_range="1:3", para=[1, 2]),
                      program_rows(tmp_path, "--replicate-range", "1:3", "--para", "1,2"))


# The options sweep() passes to the program by name, and those it refuses:
# a run's files are the program's to write.
def test_any_option_of_the_program_passes_through_by_name(tmp_path):
    assert_same_table(tetrastereo.sweep(**{"para": [1, 2], "replicate_range": "0:2"}),
                      tetrastereo.sweep(para=[1, 2], replicate_range=(0, 2)))
    with pytest.raises(TypeError, match="^sweep\\(\\) got an unexpected keyword argument "
                                        "'no_such_option'$"):
        tetrastereo.sweep(no_such_option=1)


# A misspelled keyword names itself and the keyword meant, as Python does
# for a function's own; each would otherwise be read as an option of the
# program that does not exist.
MISSPELLED = {"boards": "board", "bord": "board", "intensity": "intensities", "paras": "para",
              "replicate": "replicates", "sede": "seed", "rgn": "rng", "thread": "threads",
              "redraw": "redraw_each_para", "broken_grain": "broken_grains",
              "replicates_range": "replicate_range", "scalling": "scaling"}


@pytest.mark.parametrize("keyword", MISSPELLED)
def test_a_misspelled_keyword_names_the_nearest(keyword):
    with pytest.raises(TypeError) as raised:
        tetrastereo.sweep(para=[1], **{keyword: 1})
    assert str(raised.value) == (f"sweep() got an unexpected keyword argument {keyword!r}; "
                                 f"did you mean {MISSPELLED[keyword]!r}?")


# Values of a type the option cannot take: TypeError naming the keyword and
# what it takes, before anything runs.
WRONG_TYPES = [
    ("board", (3, 2), "a sequence of three whole numbers"),
    ("board", (3, 2, 2.5), "a sequence of three whole numbers"),
    ("replicate_range", (0, 1, 2), "a sequence of two whole numbers"),
    ("grain", [1, 2], "a number or the program's text"),
    ("mode", 3.5, "a whole number"),
    ("seed", True, "a whole number"),
    ("rng", 1, "'philox' or 'lcg15'"),
    ("path", "yes", "True or False"),
    ("redraw_each_para", 1, "True or False"),
    ("intensities", {"a": 1}, "text, a number or a sequence of numbers"),
    ("progress", 3, "True, False or a callable"),
]


@pytest.mark.parametrize("keyword, value, expected", WRONG_TYPES)
def test_a_value_of_the_wrong_type_is_a_type_error(keyword, value, expected):
    with pytest.raises(TypeError, match=f"^sweep\\(\\): {keyword} must be {re.escape(expected)}"):
        tetrastereo.sweep(para=[1], **{keyword: value})


def test_a_board_of_two_sizes_says_what_it_takes():
    with pytest.raises(TypeError) as raised:
        tetrastereo.Board(3, 2)
    message = str(raised.value)
    assert "\n" not in message and message.endswith("given (3, 2)")
    assert message.startswith("Board(nx, ny, nz, grain=5.0, *, seed=1, rng=")


@pytest.mark.parametrize("option", ["output", "summary", "metadata", "quiet", "summarize",
                                    "format", "check", "help", "version"])
def test_the_programs_outputs_are_refused(option):
    with pytest.raises(ValueError, match=f"sweep\\(\\) does not take --{option}: it returns"):
        tetrastereo.sweep(**{option: "x"})


def import_with_kernel(path, code):
    """Status, standard output and standard error of `code` run after importing
    the package with TETRASTEREO_KERNEL set to `path` (empty: the automatic
    path)."""
    environment = {**os.environ, "TETRASTEREO_KERNEL": path}
    done = subprocess.run([sys.executable, "-c", "import tetrastereo\n" + code],
                          capture_output=True, text=True, env=environment, timeout=120)
    return done.returncode, done.stdout, done.stderr


# TETRASTEREO_KERNEL chooses the kernels' instruction set as for the program:
# a path that is none stops the import with the program's words, and every
# path the processor runs gives the same rows.
def test_the_kernel_path_variable_is_followed_or_refused():
    status, _, error = import_with_kernel("avx1024", "")
    assert status == 1
    assert error.strip().splitlines()[-1] == (
        "RuntimeError: tetrastereo: TETRASTEREO_KERNEL=avx1024 names no kernel path; the paths "
        "are plain, sse2, avx2, avx2x2, avx512")
    rows = ("import numpy as np\n"
            "rows = tetrastereo.sweep(board=(9, 8, 7), para=[1, 2], rng='philox')\n"
            "print({column: np.asarray(rows[column]).tobytes().hex() for column in rows})\n")
    outputs = set()
    for path in ("plain", "sse2", ""):
        status, output, error = import_with_kernel(path, rows)
        assert status == 0, error
        outputs.add(output)
    assert len(outputs) == 1
