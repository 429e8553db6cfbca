"""No call ends or hangs the interpreter: every method and property of a Board
that was never initialised, and the misuse that reaches the board's memory,
each in a child interpreter of its own, so that a crash fails its case."""

import subprocess
import sys
import textwrap

import pytest

import tetrastereo

UNINITIALISED = ("this Board was never initialised (made by Board.__new__, or its __init__ "
                 "raised): make one with Board(nx, ny, nz, ...)")

PRELUDE = "import numpy as np\nimport tetrastereo\nfrom tetrastereo import Board\n"

# How each public method is called, and each property read; a property that
# may be set is also set. Every public name of Board is here.
CALLS = {
    "apply_strain": "b.apply_strain()",
    "defined_index": "b.defined_index((0, 0, 0), 0)",
    "draws": "b.draws",
    "fluctuate": "b.fluctuate(0.5)",
    "generate_lattice": "b.generate_lattice()",
    "grain": "b.grain",
    "grain_count": "b.grain_count",
    "grain_measures": "b.grain_measures()",
    "grain_surfaces": "b.grain_surfaces(flat=True)",
    "point": "b.point(0)",
    "point_count": "b.point_count",
    "points": "b.points",
    "prepare_lattice": "b.prepare_lattice(0.5, 1)",
    "reseed": "b.reseed(7)",
    "rng": "b.rng",
    "scale": "b.scale(1)",
    "seed": "b.seed",
    "set_mode": "b.set_mode(3, 2.0)",
    "shape": "b.shape",
    "stored_count": "b.stored_count",
    "stored_index": "b.stored_index((0, 0, 0), 0)",
    "strain": "b.strain(np.identity(3))",
    "strain_matrix": "b.strain_matrix",
    "threads": "b.threads",
    "totals": "b.totals()",
    "vertices": "b.vertices(0, 0, 0)",
}
SETTERS = {
    "strain_matrix": "b.strain_matrix = np.identity(3)",
    "threads": "b.threads = 2",
}

# The ways to an object whose __init__ never ran, or failed.
NEVER_INITIALISED = {
    "Board.__new__": "b = Board.__new__(Board)",
    "an __init__ that raised": textwrap.dedent("""\
        b = Board.__new__(Board)
        try:
            b.__init__(0, 2, 2)
        except tetrastereo.FatalError:
            pass"""),
    "a subclass that skips __init__": textwrap.dedent("""\
        class Mine(Board):
            def __init__(self):
                pass
        b = Mine.__new__(Mine)"""),
}


def test_the_table_names_every_public_method_and_property():
    public = {name for name in dir(tetrastereo.Board) if not name.startswith("_")}
    assert set(CALLS) == public
    settable = {name for name in public
                if isinstance(getattr(tetrastereo.Board, name), property)
                and getattr(tetrastereo.Board, name).fset is not None}
    assert set(SETTERS) == settable


# One child interpreter per call tries it on a board made each way, and
# prints what each raised; a crash ends the child before its last line.
CHILD = PRELUDE + textwrap.dedent("""\
    import sys
    ways, call = eval(sys.argv[1]), sys.argv[2]
    for way, setup in ways.items():
        exec(setup)
        try:
            exec(call)
        except TypeError as error:
            print(f"{way}: {error}")
        else:
            print(f"{way}: no error")
    """)


@pytest.mark.parametrize("call", [*CALLS.values(), *SETTERS.values()])
def test_an_uninitialised_board_raises(call):
    done = subprocess.run([sys.executable, "-c", CHILD, repr(NEVER_INITIALISED), call],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines() == [f"{way}: {UNINITIALISED}" for way in NEVER_INITIALISED]


# Scripts that end with a line of their own on success; the misuse before it
# raises where it is refused and must never end the interpreter.
CRASH_PRONE = {
    "repr of an uninitialised board": (
        "print(repr(Board.__new__(Board)))", "<tetrastereo.Board, not initialised>"),
    "copy and pickle": (textwrap.dedent("""\
        import copy, pickle
        b = Board(3, 2, 2)
        for attempt in (copy.copy, copy.deepcopy, pickle.dumps):
            try:
                attempt(b)
            except TypeError:
                pass
        print(b.grain_count)"""), "3"),
    # pybind11 ignores a second __init__: the board stays as it was.
    "__init__ twice": (textwrap.dedent("""\
        b = Board(3, 2, 2)
        view = b.points
        b.__init__(4, 4, 4)
        view[0] = 1.0
        print(b.shape, b.grain_count)"""), "(3, 2, 2) 3"),
    "the view outlives its name": (textwrap.dedent("""\
        view = Board(3, 2, 2).points
        import gc; gc.collect()
        view[:] = 0.0
        print(view.shape)"""), "(144, 3)"),
    "not-a-number written through the view": (textwrap.dedent("""\
        b = Board(3, 2, 2)
        b.points[:] = np.nan
        try:
            b.totals()
        except tetrastereo.FatalError:
            pass
        b.grain_measures(); b.grain_surfaces(); b.vertices(0, 0, 0)
        print("measured")"""), "measured"),
    "indices beyond 32 bits": (textwrap.dedent("""\
        b = Board(3, 2, 2)
        for call in (lambda: b.vertices(2 ** 40, 0, 0), lambda: b.point(2 ** 70),
                     lambda: b.defined_index((2 ** 31, 0, 0), 0), lambda: Board(2 ** 31, 1, 1)):
            try:
                call()
            except (TypeError, IndexError, tetrastereo.FatalError):
                pass
        print("refused")"""), "refused"),
    "a board beyond memory, then one that fits": (textwrap.dedent("""\
        try:
            Board(2 ** 30, 2 ** 30, 2 ** 30)
        except MemoryError:
            pass
        print(Board(3, 2, 2).grain_count)"""), "3"),
    "the core's parser given help": (textwrap.dedent("""\
        try:
            tetrastereo._core.parse_sweep_options(["--version"])
        except ValueError as e:
            print(e)"""), "tetrastereo-sweep: --help and --version are not options of a run"),
}


@pytest.mark.parametrize("case", CRASH_PRONE)
def test_misuse_leaves_the_interpreter_running(case):
    script, last_line = CRASH_PRONE[case]
    done = subprocess.run([sys.executable, "-c", PRELUDE + script], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip().splitlines()[-1] == last_line
