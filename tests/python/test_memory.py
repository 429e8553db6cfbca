"""tetrastereo.Board refuses a board larger than the memory the process may
use with MemoryError, before it obtains any, as the program refuses it."""

import subprocess
import sys

import pytest

import tetrastereo


@pytest.mark.parametrize("sizes", [(2000, 2000, 2000), (2 ** 30, 2 ** 30, 2 ** 30),
                                   (2147483647, 1, 1), (2147483647, 2147483647, 2147483647)])
def test_a_board_beyond_memory_raises_memory_error(sizes):
    with pytest.raises(MemoryError, match=r"^Board\(.*\): it needs .*, more than this process "
                                          r"may use: .* \(.*\)$"):
        tetrastereo.Board(*sizes)


def test_the_address_space_limit_counts():
    """400^3 holds 2.5 GB: refused under a 1 GB RLIMIT_AS, in a child so that
    the limit stays there."""
    code = ("import resource, tetrastereo\n"
            "resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))\n"
            "try:\n"
            "    tetrastereo.Board(400, 400, 400)\n"
            "except MemoryError as error:\n"
            "    print(error)\n")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("Board(400, 400, 400): it needs 2.5 GB"), result.stdout
    assert "(RLIMIT_AS, less what is mapped)" in result.stdout


def test_a_board_that_fits_is_built():
    assert tetrastereo.Board(4, 4, 4).grain_count == 16  # 2^3 even and 2^3 odd triples
