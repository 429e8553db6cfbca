"""tetrastereo.Board refuses a board larger than the memory the process may
use with MemoryError, before it obtains any, as the program refuses it."""

import subprocess
import sys

import pytest

import tetrastereo
from conftest import usable_cpus


@pytest.mark.parametrize("sizes", [(2000, 2000, 2000), (2 ** 30, 2 ** 30, 2 ** 30),
                                   (2147483647, 1, 1), (2147483647, 2147483647, 2147483647)])
def test_a_board_beyond_memory_raises_memory_error(sizes):
    with pytest.raises(MemoryError, match=r"^Board\(.*\): it needs .*, more than this process "
                                          r"may use: .* \(.*\)$"):
        tetrastereo.Board(*sizes)


def child_output(code, timeout=60):
    """What a child interpreter running `code` prints; it must end well
    (never by abort, status -6)."""
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            timeout=timeout)
    assert result.returncode == 0, (result.returncode, result.stderr)
    return result.stdout


# The limit as a fixed 1 GB, and as what is mapped already and 64 kB more: a
# fresh system's numpy can map more than 1 GB at import, and then nothing is
# left for any board, the default one of the other checks included.
ADDRESS_SPACE_LIMITS = {
    "1 GB": "1 << 30",
    "what is mapped": "int(open('/proc/self/statm').read().split()[0]) * "
                      "resource.getpagesize() + (1 << 16)",
}


@pytest.mark.parametrize("limit", ADDRESS_SPACE_LIMITS.values(), ids=ADDRESS_SPACE_LIMITS.keys())
def test_the_address_space_limit_counts(limit):
    """400^3 holds 2.5 GB: refused with MemoryError about the board asked
    for, in a child so that the limit stays there."""
    code = ("import resource, tetrastereo\n"
            f"limit = {limit}\n"
            "resource.setrlimit(resource.RLIMIT_AS, (limit, limit))\n"
            "try:\n"
            "    tetrastereo.Board(400, 400, 400)\n"
            "except MemoryError as error:\n"
            "    print(error)\n")
    output = child_output(code)
    assert output.startswith("Board(400, 400, 400): it needs 2.5 GB"), output
    assert "(RLIMIT_AS, less what is mapped)" in output


def test_a_board_that_fits_is_built():
    assert tetrastereo.Board(4, 4, 4).grain_count == 16  # 2^3 even and 2^3 odd triples


def test_more_threads_than_fit_raise_memory_error():
    """Each worker's stack counts: the workers that 15 threads start on this
    machine (5 MB each) beside a board built under a data limit that leaves
    half of that."""
    workers = min(15, usable_cpus()) - 1
    if workers < 1:
        pytest.skip("one CPU: no worker to count")
    code = ("import resource, tetrastereo\n"
            "board = tetrastereo.Board(3, 2, 2, threads=1)\n"
            "status = open('/proc/self/status').read().split('VmData:')[1].split()[0]\n"
            f"limit = int(status) * 1024 + {workers} * (5 << 20) // 2\n"
            "resource.setrlimit(resource.RLIMIT_DATA, (limit, limit))\n"
            "try:\n"
            "    board.threads = 15\n"
            "except MemoryError as error:\n"
            "    print(error)\n"
            "print(board.threads)\n")
    output = child_output(code)
    assert output.startswith("threads = 15: it needs "), output
    assert " MB with its threads' stacks and allocator arenas, more than this process may use: " \
        in output
    assert output.endswith("(RLIMIT_DATA, less what is mapped)\n1\n"), output


@pytest.mark.parametrize("megabytes", range(40, 200, 20))
def test_a_sweep_short_of_memory_raises_and_never_aborts(megabytes):
    """Issue: under ulimit -d a sweep whose threads could not start ended the
    interpreter (terminate, status 134). Under each data limit it completes
    or raises one of the documented errors."""
    code = ("import resource, tetrastereo\n"
            f"limit = {megabytes} << 20\n"
            "resource.setrlimit(resource.RLIMIT_DATA, (limit, limit))\n"
            "try:\n"
            "    tetrastereo.sweep(board=(60, 60, 60), para=[1, 2], threads=15)\n"
            "    print('complete')\n"
            "except (MemoryError, ValueError, RuntimeError) as error:\n"
            "    print(type(error).__name__)\n")
    assert child_output(code, timeout=120) in ("complete\n", "MemoryError\n", "ValueError\n",
                                               "RuntimeError\n")
