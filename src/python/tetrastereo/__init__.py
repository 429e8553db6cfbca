"""Stereology of deformed polycrystals: run and read tetrastereo's experiments.

sweep(...) runs a configured experiment, as tetrastereo-sweep does, and
returns its rows as a pandas DataFrame (a dict of numpy arrays without
pandas) whose values are the same bits as the program's CSV; summary(rows)
gives the replicate summary of --summary. Board is the board itself, for
analyses of one's own: its lattice points as a numpy view, each grain's
measures and surfaces.
"""

import io
import json
import numbers
import warnings

import numpy as np

from . import _core
from ._core import Board, FatalError, __version__

try:
    import pandas as _pandas
except ImportError:
    _pandas = None

__all__ = ["Board", "ExperimentError", "FatalError", "summary", "sweep", "__version__"]

# The lcg15 generator's sequence repeats after this many draws.
_LCG15_PERIOD = 2 ** 32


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


def _option_text(value):
    """Text as given; a number; or a sequence of numbers, comma-separated."""
    if isinstance(value, str):
        return value
    if isinstance(value, numbers.Number):
        return _number_text(value)
    items = value.ravel().tolist() if isinstance(value, np.ndarray) else value
    return ",".join(_number_text(item) for item in items)


def _command_line(options):
    """The command line of tetrastereo-sweep for the options that are given:
    --option=value, so that a value may begin with a minus sign, and an empty
    value as an argument of its own."""
    arguments = []
    for name, value in options.items():
        if value is None:
            continue
        text = _option_text(value)
        arguments += [f"--{name}={text}"] if text else [f"--{name}", ""]
    return arguments


def _rows(columns, metadata):
    if _pandas is None:
        return columns
    frame = _pandas.DataFrame(columns, copy=False)
    frame.attrs.update(metadata)
    return frame


def _progress_bar(total):
    try:
        from tqdm import tqdm
    except ImportError:
        warnings.warn("progress=True shows a bar where tqdm is installed (Debian: python3-tqdm)",
                      stacklevel=3)
        return None
    return tqdm(total=total, unit="step")


def sweep(board=(3, 2, 2), grain=5.0, mode=3, scaling=1, intensities=(0.0, 0.5), para=None,
          seed=1, replicates=None, rng="lcg15", threads=0, replicate_range=None,
          progress=False):
    """Runs an experiment as tetrastereo-sweep does and returns its rows.

    The options are the program's, with its defaults: board (NX, NY, NZ),
    grain, mode (1 to 5), scaling (1 to 4 or "none"), intensities and para
    (sequences or numpy arrays; para also "FROM:TO:STEP"; None is 1:12:1),
    seed, replicates (None: 1, or up to the end of replicate_range), rng
    ("lcg15" or "philox"), threads (0: all cores), replicate_range (A, B).
    Any option may also be given as the program's text, "4,4,4" say.

    Returns a pandas DataFrame with the row CSV's columns (replicate int64,
    the rest float64) and the run's metadata in its attrs, or a dict of numpy
    arrays where pandas is not installed. Every value is, bit for bit, the
    one the program's CSV holds. A bad option raises ValueError with the
    program's message; a fatal condition at a step raises ExperimentError.
    Ctrl-C stops the run between steps (KeyboardInterrupt); progress=True
    shows a tqdm bar.
    """
    arguments = _command_line({
        "board": board, "grain": grain, "mode": mode, "scaling": scaling,
        "intensities": intensities, "para": para, "seed": seed, "replicates": replicates,
        "rng": rng, "threads": threads or None,
        "replicate-range": None if replicate_range is None else ":".join(
            _number_text(end) for end in replicate_range),
    })
    options = _core.parse_sweep_options(arguments)
    if options.rng == "lcg15" and options.draws > _LCG15_PERIOD:
        warnings.warn(f"this run draws {options.draws:g} random numbers, more than the period "
                      "2^32 of the lcg15 generator, so its sequence repeats; rng='philox' has "
                      "no such limit", RuntimeWarning, stacklevel=2)
    bar = _progress_bar(options.steps) if progress else None
    try:
        columns, failure, metadata = _core.run_sweep(options, arguments,
                                                     None if bar is None else bar.update)
    finally:
        if bar is not None:
            bar.close()
    rows = _rows(columns, json.loads(metadata))
    if failure is not None:
        raise ExperimentError(rows=rows, **failure)
    return rows


def summary(rows):
    """The replicate summary of rows, as tetrastereo-sweep's --summary writes it.

    rows: a DataFrame (or dict of arrays) with the row CSV's columns, from
    sweep or read from the program's files, whole or in parts. One row per
    intensity and para: count, the predicted columns, then the mean, sample
    standard deviation, minimum and maximum of every measured column; count
    is int64, the rest float64. A DataFrame without pandas: a dict of arrays.
    """
    names = _core.row_columns()
    table = np.column_stack([np.asarray(rows[name], dtype=np.float64) for name in names])
    text = _core.summary_csv(table)
    header = text.partition("\n")[0].split(",")
    dtypes = {name: np.int64 if name == "count" else np.float64 for name in header}
    if _pandas is not None:
        return _pandas.read_csv(io.StringIO(text), dtype=dtypes, float_precision="round_trip")
    lines = [line.split(",") for line in text.splitlines()[1:]]
    return {name: np.array([dtype(line[c]) for line in lines], dtype=dtype)
            for c, (name, dtype) in enumerate(dtypes.items())}
