"""What the module's tests share: the program tetrastereo-sweep they compare
with, and exact comparisons of tables.

CTest runs them with PYTHONPATH at the built package and TETRASTEREO_SWEEP
naming the program; TETRASTEREO_BUILD is the build directory.
"""

import os
import subprocess
import sys

import numpy as np
import pytest

SWEEP = os.environ.get("TETRASTEREO_SWEEP", "tetrastereo-sweep")


def usable_cpus():
    """The CPUs this process may run on: its affinity mask (taskset, a Slurm
    allocation), less where a cgroup v2 CPU quota of its group or one above
    (cpu.max, in CPUs rounded up) allows less."""
    cpus = len(os.sched_getaffinity(0))
    try:
        with open("/proc/self/cgroup", encoding="utf-8") as stream:
            group = next(line[3:].strip() for line in stream if line.startswith("0::"))
    except (OSError, StopIteration):
        return cpus
    top = os.path.realpath("/sys/fs/cgroup")
    folder = os.path.realpath(os.path.join(top, group.lstrip("/")))
    while folder.startswith(top):
        try:
            with open(os.path.join(folder, "cpu.max"), encoding="utf-8") as stream:
                quota, period = stream.read().split()
        except (OSError, ValueError):
            quota = "max"
        if quota != "max":
            cpus = min(cpus, -(-int(quota) // int(period)))
        if folder == top:
            break
        folder = os.path.dirname(folder)
    return cpus


def run_program(*arguments, cwd=None):
    """Runs tetrastereo-sweep with the arguments: (status, stdout, stderr)."""
    done = subprocess.run([SWEEP, *arguments], cwd=cwd, capture_output=True, text=True,
                          timeout=300)
    return done.returncode, done.stdout, done.stderr


    group = os.path.normpath("/sys/fs/cgroup/" + path.lstrip("/"))
    while group.startswith("/sys/fs/cgroup"):
        try:
            with open(os.path.join(group, "cpu.max")) as limit:
                quota, period = limit.read().split()
            if quota != "max":
                cpus = min(cpus, max(1, -(-int(quota) // int(period))))
        except (OSError, ValueError):
            pass
        group = os.path.dirname(group)
    return cpus


def read_table(path_or_buffer, integer_columns):
    """A CSV as pandas reads it back exactly: every column float64 but the
    named ones, int64."""
    pandas = pytest.importorskip("pandas")
    header = pandas.read_csv(path_or_buffer, nrows=0).columns
    if hasattr(path_or_buffer, "seek"):
        path_or_buffer.seek(0)
    dtypes = {name: np.int64 if name in integer_columns else np.float64 for name in header}
    return pandas.read_csv(path_or_buffer, dtype=dtypes, float_precision="round_trip")


# The row CSV's columns that hold whole numbers.
ROW_INTEGER_COLUMNS = {"replicate", "nonstar_grains", "broken_grains", "bulk_grains", "cells"}


def program_rows(tmp_path, *arguments):
    """The row CSV of the program for a command line, read back exactly."""
    path = tmp_path / "rows.csv"
    status, _, errors = run_program(*arguments, "--quiet", "--output", str(path))
    assert status == 0, errors
    return read_table(path, ROW_INTEGER_COLUMNS)


def same_bits(a, b):
    """Whether two arrays hold the same values bit for bit, any not-a-number
    matching any other."""
    a, b = np.asarray(a), np.asarray(b)
    if a.dtype != b.dtype or a.shape != b.shape:
        return False
    if a.dtype.kind != "f":
        return bool(np.array_equal(a, b))
    both_nan = np.isnan(a) & np.isnan(b)
    return bool(np.all(both_nan | (a.view(np.int64) == b.view(np.int64))))


def assert_same_table(actual, expected):
    """Same columns in the same order, same dtypes, every value the same bits."""
    assert list(actual.columns) == list(expected.columns)
    assert len(actual) == len(expected)
    for name in expected.columns:
        assert actual[name].dtype == expected[name].dtype, name
        assert same_bits(actual[name].to_numpy(), expected[name].to_numpy()), name


def run_python(script, timeout=120):
    """Runs a script in a child interpreter, so that a crash or a hang fails
    the test that runs it instead of ending pytest: (status, stdout, stderr)."""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=timeout)
    return done.returncode, done.stdout, done.stderr
