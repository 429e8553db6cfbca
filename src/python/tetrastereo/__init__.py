"""Stereology of deformed polycrystals: run and read tetrastereo's experiments.

sweep(...) runs a configured experiment, as tetrastereo-sweep does, and
returns its rows as a pandas DataFrame (a dict of numpy arrays without
pandas) whose values are the same bits as the program's CSV; summary(rows)
gives the replicate summary of --summary; read_results(path) reads the
program's files back into the same frames. Board is the board itself, for
analyses of one's own: its lattice points as a numpy view, each grain's
measures and surfaces.
"""

import os
import sys

try:
    from . import _interpreter
except ImportError:
    raise ImportError(f"tetrastereo: {os.path.dirname(__file__)} holds the package's sources, not "
                      "a build of it: build it with cmake --workflow --preset release and use "
                      "PYTHONPATH=build/release/python") from None


def _build_for(interpreter):
    """The commands that build the module for an interpreter in a build folder
    of its own, which leaves every other build as it was, and the folder its
    package is then in."""
    import hashlib
    source = getattr(_interpreter, "SOURCE", None) or "SOURCE"
    version = "{}.{}".format(*sys.version_info[:2])
    folder = (f"{source}/build/python-{version}-"
              f"{hashlib.sha256(interpreter.encode()).hexdigest()[:8]}")
    return (f"cmake -S {source} -B {folder} -G Ninja -DCMAKE_BUILD_TYPE=Release "
            f"-DTETRASTEREO_PYTHON={interpreter} && cmake --build {folder} --target "
            f"tetrastereo_python", f"{folder}/python")


def _not_importable(reason):
    """The one error of an import under an interpreter that cannot load this
    build: what went wrong, what the build is for and the two ways that work."""
    import importlib.util
    built = _interpreter.EXECUTABLE
    version = ".".join(map(str, _interpreter.VERSION))
    this = sys.executable or "this interpreter"
    commands, package = _build_for(this)
    needs = ("with Debian's pybind11-dev" if importlib.util.find_spec("numpy") is not None
             else f"once it imports numpy ({this} -m pip install numpy), with Debian's "
                  "pybind11-dev")
    return ImportError(
        f"tetrastereo: {reason}. This build of the module is for {built} (Python {version} in "
        f"{_interpreter.BASE_PREFIX}). Two ways work:\n"
        f"  1. run it under {built}, or under a venv made from it that sees its packages: "
        f"{built} -m venv --system-site-packages DIR, then DIR/bin/python;\n"
        f"  2. build it for this interpreter {needs}: {commands}, then use "
        f"PYTHONPATH={package}")


def _same_installation():
    """Whether this is the Python installation the module was built for, or a
    venv made from it: the same base prefix and version."""
    return (os.path.realpath(sys.base_prefix) == os.path.realpath(_interpreter.BASE_PREFIX)
            and tuple(sys.version_info[:2]) == tuple(_interpreter.VERSION))


if not _same_installation():
    raise _not_importable(
        f"this interpreter, {sys.executable} (Python {sys.version.split()[0]} in "
        f"{sys.base_prefix}), is not the one it was built for")
try:
    import numpy as np
except ImportError as error:
    raise _not_importable(f"it needs numpy, which {sys.executable} cannot import ({error})") \
        from error
try:
    from . import _core
except ImportError as error:
    raise _not_importable(f"its compiled part does not load under {sys.executable} ({error})") \
        from error

import collections
import difflib
import hashlib
import io
import json
import numbers
import stat
import warnings

from ._core import Board, FatalError, __version__

# TETRASTEREO_KERNEL chooses the instruction set of the kernels, as for the
# sweep; one this processor cannot run, or no such path, stops the import.
_kernel_path_refusal = _core._follow_kernel_path_variable()
if _kernel_path_refusal:
    raise RuntimeError(f"tetrastereo: {_kernel_path_refusal}")

try:
    import pandas as _pandas
except ImportError:
    _pandas = None

__all__ = ["Board", "ExperimentError", "FatalError", "read_results", "summary", "sweep",
           "__version__"]

# The lcg15 generator's sequence repeats after this many draws.
_LCG15_PERIOD = 2 ** 32

# The columns of the rows and of the summaries that hold whole numbers,
# int64; every other column is float64.
_WHOLE_NUMBER_COLUMNS = ("replicate", "count", "nonstar_grains", "broken_grains", "bulk_grains",
                         "cells")

# Options of tetrastereo-sweep that say where its rows go or what the
# program does instead of a run: sweep() returns the rows instead.
_PROGRAM_ONLY_OPTIONS = ("output", "summary", "metadata", "quiet", "summarize", "format", "check",
                         "help", "version")

# The options of the folders sweep() writes as the program does, and the
# option that each further one needs.
_DIRECTORY_OPTIONS = ("vtk", "sections")

# Options that name an input file, which may be given as a path.
_FILE_OPTIONS = ("seeds",)

# Options whose sequence of values the command line separates by a colon.
_COLON_SEPARATED = ("replicate_range",)


class SweepResults(collections.namedtuple("SweepResults", "rows sections vtk")):
    """What sweep() returns when it writes vtk or sections: the rows; the
    table of sections.csv (None without sections), with the folder's files in
    its attrs["files"]; and the paths of the files written into the vtk folder
    (None without vtk)."""


class ExperimentError(FatalError):
    """A fatal condition of the experiment at one step of a sweep.

    replicate, intensity and para name the step, message and status are the
    condition's, and rows holds every row measured before it, in the form
    sweep returns them.
    """

    def __init__(self, message, status, replicate, intensity, para, rows):
        super().__init__(f"replicate {replicate}, intensity {intensity!r}, para {para!r}: "
                         f"{message}")
        self.message = message
        self.status = status
        self.replicate = replicate
        self.intensity = intensity
        self.para = para
        self.rows = rows


def _number_text(value):
    """A number as the command line writes it; the shortest text of a float
    reads back to the same double."""
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        return repr(float(value))
    return str(value)


def _option_text(name, value):
    """Text as given; a number; or a sequence of numbers, comma-separated (a
    replicate range's two ends colon-separated)."""
    if isinstance(value, str):
        return value
    if isinstance(value, numbers.Number):
        return _number_text(value)
    items = value.ravel().tolist() if isinstance(value, np.ndarray) else value
    separator = ":" if name in _COLON_SEPARATED else ","
    return separator.join(_number_text(item) for item in items)


# sweep()'s own keywords beside the program's options.
_SWEEP_ONLY_KEYWORDS = ("progress",)

# What each value of the program's options may be given as, where it is not
# text, a number or a sequence of numbers: (the types, what the message
# calls them).
_WHOLE = (numbers.Integral, "a whole number or the program's text")
_EXPECTED = {
    "board": (None, "a sequence of three whole numbers (NX, NY, NZ) or the program's text "
                    "'NX,NY,NZ'"),
    "replicate_range": (None, "a sequence of two whole numbers (A, B) or the program's text "
                              "'A:B'"),
    "grain": (numbers.Real, "a number or the program's text"),
    "mode": _WHOLE, "seed": _WHOLE, "replicates": _WHOLE, "threads": _WHOLE, "cells": _WHOLE,
    "structure": ((), "'kelvin', 'voronoi' or 'laguerre'"), "box": ((), "'periodic' or 'free'"),
    "scaling": (numbers.Integral, "1, 2, 3, 4 or 'none'"),
    "rng": ((), "'philox' or 'lcg15'"), "broken_grains": ((), "'stop' or 'count'"),
    "length_unit": ((), "'mm', 'um' or 'nm'"), "section_pictures": ((), "'all', 'fixed' or 'none'"),
}


def _is_whole(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


def _is_number(value):
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


def _is_sequence_of(value, test, length=None):
    if isinstance(value, np.ndarray):
        items = value.ravel().tolist()
    elif isinstance(value, (list, tuple, range)):
        items = list(value)
    else:
        return False
    return (length is None or len(items) == length) and all(test(item) for item in items)


def _type_refusal(name, value, kind):
    """What a keyword's value is expected to be, where it is not; None where
    it is of a type the option takes."""
    if value is None:
        return None
    if kind == "flag":
        return None if isinstance(value, (bool, np.bool_)) else "True or False"
    if isinstance(value, (bool, np.bool_)):
        return _EXPECTED.get(name, (None, "text, a number or a sequence of numbers"))[1]
    if isinstance(value, str):
        return None
    if name == "board":
        return None if _is_sequence_of(value, _is_whole, 3) else _EXPECTED[name][1]
    if name == "replicate_range":
        return None if _is_sequence_of(value, _is_whole, 2) else _EXPECTED[name][1]
    if name in _EXPECTED:
        types, expected = _EXPECTED[name]
        return None if types and isinstance(value, types) else expected
    if _is_number(value) or _is_sequence_of(value, _is_number):
        return None
    return "text, a number or a sequence of numbers"


def _check_keywords(options):
    """TypeError for a keyword that names no option of the program, with the
    nearest that does, and for a value of a type the option cannot take."""
    kinds = {name: kind for name, (kind, _) in _core.sweep_options().items()}
    valid = sorted((set(kinds) - set(_PROGRAM_ONLY_OPTIONS)) | set(_SWEEP_ONLY_KEYWORDS))
    for name, value in options.items():
        if name in _PROGRAM_ONLY_OPTIONS or name in _SWEEP_ONLY_KEYWORDS:
            continue
        if name not in kinds:
            nearest = (difflib.get_close_matches(name, valid, n=1, cutoff=0.6)
                       or [keyword for keyword in valid if keyword.startswith(name)][:1])
            hint = f"; did you mean {nearest[0]!r}?" if nearest else ""
            raise TypeError(f"sweep() got an unexpected keyword argument {name!r}{hint}")
        expected = _type_refusal(name, value, kinds[name])
        if expected is not None:
            raise TypeError(f"sweep(): {name} must be {expected}, not "
                            f"{type(value).__name__} {value!r}")


def _command_line(options):
    """The command line of tetrastereo-sweep for the options that are given,
    each keyword naming its option (replicate_range: --replicate-range):
    --option=value, so that a value may begin with a minus sign, and an empty
    value as an argument of its own; True gives a flag alone."""
    arguments = []
    for name, value in options.items():
        if name in _PROGRAM_ONLY_OPTIONS:
            raise ValueError(f"sweep() does not take --{name.replace('_', '-')}: it returns the "
                             "rows (write files with the program tetrastereo-sweep, or the "
                             "frame's to_csv)")
        if value is None or value is False:
            continue
        option = "--" + name.replace("_", "-")
        if value is True:
            arguments.append(option)
            continue
        text = _option_text(name, value)
        arguments += [f"{option}={text}"] if text else [option, ""]
    return arguments


def _typed(columns):
    """float64 columns with the whole-number ones made int64."""
    return {name: values.astype(np.int64) if name in _WHOLE_NUMBER_COLUMNS else values
            for name, values in columns.items()}


def _frame(columns, metadata):
    if _pandas is None:
        return columns
    frame = _pandas.DataFrame(columns, copy=False)
    frame.attrs.update(metadata)
    return frame


def _table(text):
    """A CSV of this program, every value the bits of its text: a DataFrame,
    or a dict of arrays without pandas."""
    header = text.partition("\n")[0].split(",")
    dtypes = {name: np.int64 if name in _WHOLE_NUMBER_COLUMNS else np.float64 for name in header}
    if _pandas is not None:
        return _pandas.read_csv(io.StringIO(text), dtype=dtypes, float_precision="round_trip")
    lines = [line.split(",") for line in text.splitlines()[1:]]
    return {name: np.array([dtype(line[c]) for line in lines], dtype=dtype)
            for c, (name, dtype) in enumerate(dtypes.items())}


def _step_counter(progress, total):
    """What is called after each step, and what closes it at the end."""
    if callable(progress):
        done = 0

        def step():
            nonlocal done
            done += 1
            progress(done, total)
        return step, None
    if not progress:
        return None, None
    try:
        from tqdm import tqdm
    except ImportError:
        warnings.warn("progress=True shows a bar where tqdm is installed (Debian: python3-tqdm)",
                      stacklevel=3)
        return None, None
    bar = tqdm(total=total, unit="step")
    return bar.update, bar


def sweep(board=None, grain=None, mode=None, scaling=None, intensities=None, para=None,
          seed=None, replicates=None, rng=None, threads=0, replicate_range=None, path=None,
          progress=False, **options):
    """Runs an experiment as tetrastereo-sweep does and returns its rows.

    The options are the program's, with its defaults (None: the program's
    default, which the metadata's "defaults" then names): board (NX, NY, NZ;
    3, 2, 2), grain (5.0), mode (1 to 5; 3), scaling (1 to 4 or "none"; 1),
    intensities and para (sequences or numpy arrays; para also
    "FROM:TO:STEP"; 0, 0.5 and 1:12:1), seed (1), replicates (None: 1, or up to the end of replicate_range), rng
    ("philox", the default, or "lcg15"), threads (0: all cores),
    replicate_range (A, B), path (the default: every para deforms one
    aggregate per replicate and intensity, each ratio against that
    aggregate's undeformed measure; redraw_each_para=True draws a new
    aggregate at every para instead, as the fixed experiment does).
    structure="voronoi" or "laguerre" measures a random tessellation instead
    of the Kelvin packing, with cells (1000), radii ("lognormal:MEAN,SD"),
    packing ("dense", the default, or "sequential"), packing_fraction (0.6
    dense, 0.35 sequential), seeds (a file) and box ("periodic" or "free"),
    the program's options of those names.
    Any option may also be given as the program's text, "4,4,4" or "0:2"
    say, and any further option of the program's runs by its name
    (--replicate-range as replicate_range=...). vtk=DIR and sections=DIR,
    with their options (vtk_steps, section_planes, counting_frame, ...),
    write those folders as the program does, whole at the end or not at all;
    sweep() then returns SweepResults(rows, sections, vtk): the rows, the
    table of sections.csv (its folder's files in attrs["files"]) and the
    paths of the VTK files. The options that write the rows' files
    (output, summary, metadata) are the program's alone.

    Returns a pandas DataFrame with the row CSV's columns (replicate int64,
    the rest float64) and the run's metadata in its attrs, or a dict of numpy
    arrays where pandas is not installed. Every value is, bit for bit, the
    one the program's CSV holds. A keyword that names no option, or a value
    of a type the option cannot take, raises TypeError naming it (and the
    nearest keyword); a bad value raises ValueError with the program's
    message; a fatal condition at a step raises ExperimentError.
    Ctrl-C stops the run between steps (KeyboardInterrupt); progress=True
    shows a tqdm bar, and a callable progress is called with the steps done
    and the steps in all after each step. A call into the module from such a
    callback, or from a signal handler during the run, raises RuntimeError.
    """
    keywords = {
        "board": board, "grain": grain, "mode": mode, "scaling": scaling,
        "intensities": intensities, "para": para, "seed": seed, "replicates": replicates,
        "rng": rng, "threads": threads or None, "replicate_range": replicate_range, "path": path,
        **options,
    }
    # path=False asks for what it asked before the path became the default.
    if path is False:
        keywords["path"] = None
        keywords.setdefault("redraw_each_para", True)
    for name in _DIRECTORY_OPTIONS + _FILE_OPTIONS:
        if isinstance(keywords.get(name), os.PathLike):
            keywords[name] = os.fspath(keywords[name])
    _check_keywords(keywords)
    if not (progress is None or isinstance(progress, bool) or callable(progress)):
        raise TypeError(f"sweep(): progress must be True, False or a callable, not "
                        f"{type(progress).__name__} {progress!r}")
    arguments = _command_line(keywords)
    parsed = _core.parse_sweep_options(arguments)
    if parsed.no_bulk_warning:
        warnings.warn(parsed.no_bulk_warning.removeprefix("warning: "), RuntimeWarning,
                      stacklevel=2)
    if parsed.rng == "lcg15" and parsed.draws > _LCG15_PERIOD:
        warnings.warn(f"this run draws {parsed.draws:g} random numbers, more than the period "
                      "2^32 of the lcg15 generator, so its sequence repeats; rng='philox' has "
                      "no such limit", RuntimeWarning, stacklevel=2)
    step_done, bar = _step_counter(progress, parsed.steps)
    try:
        columns, failure, metadata = _core.run_sweep(parsed, arguments, step_done)
    finally:
        if bar is not None:
            bar.close()
    rows = _frame(_typed(columns), json.loads(metadata))
    if failure is not None:
        raise ExperimentError(rows=rows, **failure)
    sections, vtk = keywords.get("sections"), keywords.get("vtk")
    if sections is None and vtk is None:
        return rows
    return SweepResults(rows, None if sections is None else _sections_table(sections),
                        None if vtk is None else sorted(
                            os.path.join(os.fspath(vtk), name) for name in os.listdir(vtk)))


def _sections_table(folder):
    """sections.csv of a sections folder as a table (its text columns as
    text), with every file of the folder in attrs["files"]."""
    folder = os.fspath(folder)
    path = os.path.join(folder, "sections.csv")
    files = sorted(os.path.join(folder, name) for name in os.listdir(folder))
    if _pandas is not None:
        table = _pandas.read_csv(path, float_precision="round_trip")
        table.attrs["files"] = files
        return table
    import csv
    with open(path, newline="", encoding="utf-8") as stream:
        records = list(csv.DictReader(stream))
    return {name: [record[name] for record in records] for name in (records[0] if records else {})}


def summary(rows):
    """The replicate summary of rows, as tetrastereo-sweep's --summary writes it.

    rows: a DataFrame (or dict of arrays) with the row CSV's columns, from
    sweep or read from the program's files, whole or in parts, in any order
    of the replicates. One row per intensity and para: count, the predicted
    columns, then the mean, sample standard deviation, minimum and maximum
    of every measured column; count is int64, the rest float64. A DataFrame
    without pandas: a dict of arrays.

    The rows are checked as --summarize checks its parts: ValueError for a
    replicate that is not a whole number from 0, an intensity outside -1 to
    1 or not a number, a para that is not finite (each named by its row's
    position, from 0), a step that appears twice in a replicate (the same
    rows given twice, say), and a replicate whose steps are not the first
    replicate's in their order. Replicates missing between others give a
    warning, as they do in the program.
    """
    names = _core.row_columns()
    missing = [name for name in names if name not in rows]
    if missing:
        raise ValueError(f"rows: no column {missing[0]!r} of the row CSV")
    table = np.column_stack([np.asarray(rows[name], dtype=np.float64) for name in names])
    return _table(_core.summary_csv(table))


def _read_regular(name):
    """The bytes of a regular file, opened without blocking (a FIFO or a
    device there is refused, never waited on)."""
    descriptor = os.open(name, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    try:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            raise ValueError(f"{name}: expected a regular file")
        chunks = []
        while chunk := os.read(descriptor, 1 << 20):
            chunks.append(chunk)
        return b"".join(chunks)
    finally:
        os.close(descriptor)


def _object_once(pairs):
    keys = [key for key, _ in pairs]
    repeated = next((key for key in keys if keys.count(key) > 1), None)
    if repeated is not None:
        raise ValueError(f"the key {repeated!r} appears twice")
    return dict(pairs)


def _read_metadata(name, required):
    """The metadata of a results file, checked to be the program's, or None
    where there is none and none was asked for."""
    try:
        text = _read_regular(name)
    except FileNotFoundError:
        if required:
            raise
        return None
    try:
        metadata = json.loads(text, object_pairs_hook=_object_once)
    except (ValueError, RecursionError) as error:
        raise ValueError(f"{name}: expected JSON: {error}") from None
    if not (isinstance(metadata, dict) and metadata.get("program") == "tetrastereo-sweep"):
        raise ValueError(f"{name}: expected the metadata of a file of tetrastereo-sweep")
    if metadata.get("content") == "report":
        raise ValueError(f"{name}: describes the report's console lines, which are not a table")
    columns = metadata.get("columns")
    if (metadata.get("content") not in ("rows", "summary") or not isinstance(columns, list)
            or not all(isinstance(column, dict) and isinstance(column.get("name"), str)
                       for column in columns)):
        raise ValueError(f"{name}: expected the metadata of a row or summary CSV of "
                         "tetrastereo-sweep")
    return metadata


def _check_pair(path, data, sidecar, metadata):
    """The data file is the one its metadata was written with, where the
    metadata records the file's size and checksum."""
    size = metadata.get("bytes")
    if size is not None and size != len(data):
        raise ValueError(f"{path}: {len(data)} bytes, but {sidecar} records {size}: not the "
                         "pair one run committed")
    checksum = metadata.get("sha256")
    if checksum is not None and checksum != hashlib.sha256(data).hexdigest():
        raise ValueError(f"{path}: its SHA-256 is not the one {sidecar} records: not the pair "
                         "one run committed")


def read_results(path, metadata=None):
    """Reads a rows or summary CSV of tetrastereo-sweep, with its metadata.

    The metadata is FILE.json beside the file, or the file that metadata
    names (the program's --metadata). Returns the DataFrame that sweep() or
    summary() gives for the same run, bit for bit and with the same dtypes
    (a not-a-number as NaN), with the metadata in its attrs; a dict of numpy
    arrays without pandas. Refuses (ValueError) a file or metadata that is
    not a regular file, metadata that is not the program's, a header that is
    not the columns the metadata records, a last line without its line end,
    and a file whose size or checksum is not the one its metadata records.
    A file without metadata is read with a warning, its columns those of
    this version's rows or summary. A file that cannot be opened (a socket,
    a loop of links) and a field that is no number (a NUL byte in it, a
    replicate beyond 64 bits) are refused alike; only a missing file raises
    FileNotFoundError.
    """
    path = os.fspath(path)
    sidecar = path + ".json" if metadata is None else os.fspath(metadata)
    try:
        return _read_results(path, sidecar, metadata is not None)
    except FileNotFoundError:
        raise
    except OSError as error:
        raise ValueError(f"{error.filename or path}: expected a readable regular file "
                         f"({error.strerror or error})") from None
    except OverflowError as error:
        raise ValueError(f"{path}: expected a number in each field that fits its column "
                         f"({error})") from None


def _read_results(path, sidecar, metadata_named):
    """read_results with the system's and the parsers' own errors left to it."""
    data = _read_regular(path)
    described = _read_metadata(sidecar, required=metadata_named)
    header = data.partition(b"\n")[0].decode("utf-8", "replace").split(",")
    if described is None:
        warnings.warn(f"{path}: no metadata ({sidecar}), so its columns are taken to be those "
                      "of this version's rows or summary", stacklevel=3)
        if header not in (_core.row_columns(), _core.summary_columns()):
            raise ValueError(f"{path}: expected the header of a row or summary CSV of "
                             "tetrastereo-sweep")
    else:
        _check_pair(path, data, sidecar, described)
        if header != [column["name"] for column in described["columns"]]:
            raise ValueError(f"{path}: its header is not the columns that {sidecar} records")
    if not data.endswith(b"\n"):
        raise ValueError(f"{path}: cut short: the last line has no line end")
    # The CSV reader takes a field with a NUL byte for a missing value.
    if b"\0" in data:
        line = data.count(b"\n", 0, data.index(b"\0")) + 1
        raise ValueError(f"{path}:{line}: expected numbers, not a NUL byte")
    table = _table(data.decode("utf-8"))
    if _pandas is not None:
        table.attrs.update(described or {})
    return table
