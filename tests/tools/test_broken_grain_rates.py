"""tools/broken-grain-rates against the sweep's own rows.

    TETRASTEREO_SWEEP=path/to/tetrastereo-sweep \
        python3 -m pytest tests/tools/test_broken_grain_rates.py
"""

import csv
import io
import math
import os
import pathlib
import subprocess
import sys

import pytest

TOOL = pathlib.Path(__file__).resolve().parents[2] / "tools" / "broken-grain-rates"
SWEEP = os.environ.get("TETRASTEREO_SWEEP", "")
BOARD = (9, 8, 7)


def tool(*arguments, status=0):
    result = subprocess.run([sys.executable, str(TOOL), "--sweep", SWEEP, *arguments],
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == status, result.stderr
    return result


def cells(*arguments):
    out = tool("--board", ",".join(map(str, BOARD)), "--format", "csv", *arguments).stdout
    return list(csv.DictReader(io.StringIO(out)))


def grains_on_board():
    """Index triples all even or all odd, counted one by one."""
    return sum(1 for i in range(BOARD[0]) for j in range(BOARD[1]) for k in range(BOARD[2])
               if i % 2 == j % 2 == k % 2)


def sweep_counts(steps, intensity, generator, scaling):
    rows = subprocess.run([SWEEP, "--quiet", "--board", ",".join(map(str, BOARD)), "--para",
                           f"1:{steps}:1", "--intensities", intensity, "--rng", generator,
                           "--scaling", scaling, "--broken-grains", "count"],
                          capture_output=True, text=True, check=True, timeout=300).stdout
    table = list(csv.DictReader(io.StringIO(rows)))
    return (sum(int(r["nonstar_grains"]) for r in table),
            sum(int(r["broken_grains"]) for r in table), len(table))


@pytest.mark.parametrize("generator,scaling", [("lcg15", "1"), ("philox", "none")])
def test_counts_rates_and_expectations_are_the_rows(generator, scaling):
    for cell in cells("--steps", "3", "--intensities", "0.5,0.8", "--generators", generator,
                      "--scalings", scaling):
        nonstar, broken, steps = sweep_counts(3, cell["intensity"], generator, scaling)
        grain_steps = grains_on_board() * steps
        assert (int(cell["nonstar_grains"]), int(cell["broken_grains"])) == (nonstar, broken)
        assert int(cell["grain_steps"]) == grain_steps
        assert float(cell["broken_rate"]) == broken / grain_steps
        bound = broken == 0
        assert cell["expected_from_bound"] == str(int(bound))
        rate = (3 if bound else broken) / grain_steps
        for grains in (10**6, 10**8):
            expected = float(cell[f"expected_broken_{grains}x24"])
            assert expected == pytest.approx(rate * grains * 24, rel=1e-12)
            assert float(cell[f"complete_chance_{grains}x24"]) == pytest.approx(
                math.exp(-expected), rel=1e-12)


# A sweep that counts 3 grains not star-shaped and 2 broken ones at every
# step. The model's grains, whose faces are fans about their centroids, break
# too rarely for a board this small to hold one (none among 54,000 grains at
# the intensities 0.8, 1 and -1 under any scaling law), so this stands in
# for it where a cell must reach --enough.
STAND_IN_SWEEP = """#!/usr/bin/env python3
import sys
steps = int(sys.argv[sys.argv.index("--para") + 1].split(":")[1])
print("nonstar_grains,broken_grains")
for _ in range(steps):
    print("3,2")
"""


def test_a_cell_with_enough_broken_grains_stands_on_its_first_step(tmp_path):
    stand_in = tmp_path / "sweep"
    stand_in.write_text(STAND_IN_SWEEP)
    stand_in.chmod(0o755)
    for enough, steps in ((2, 1), (3, 4)):
        out = subprocess.run([sys.executable, str(TOOL), "--sweep", str(stand_in), "--board",
                              ",".join(map(str, BOARD)), "--format", "csv", "--steps", "4",
                              "--intensities", "0.8", "--generators", "philox", "--scalings",
                              "none", "--enough", str(enough)],
                             capture_output=True, text=True, check=True, timeout=60).stdout
        (cell,) = csv.DictReader(io.StringIO(out))
        assert int(cell["grain_steps"]) == steps * grains_on_board()
        assert (int(cell["nonstar_grains"]), int(cell["broken_grains"])) == (3 * steps, 2 * steps)
    (few,) = cells("--steps", "4", "--intensities", "0.3", "--generators", "philox",
                   "--scalings", "none", "--enough", "1")
    assert int(few["grain_steps"]) == 4 * grains_on_board()


def test_markdown_names_every_cell_and_bounds_zero_counts():
    out = tool("--smoke", "--generators", "philox", "--scalings", "4,none").stdout.splitlines()
    assert len(out) == 2 + 2 * 2
    zero = next(line for line in out if "| 4 | 0.5 |" in line)
    assert zero.split(" | ")[6] == "0" and zero.split(" | ")[7].startswith("< ")


@pytest.mark.parametrize("arguments", [["--board", "1,2"], ["--intensities", "2"],
                                       ["--scalings", "5"], ["--steps", "0"], ["--seed", "-1"]])
def test_refuses_a_bad_command_line(arguments):
    assert "error" in tool(*arguments, status=2).stderr


def test_a_failing_sweep_is_named():
    result = subprocess.run([sys.executable, str(TOOL), "--sweep", "/bin/false", "--smoke"],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    assert result.stderr.startswith("broken-grain-rates: /bin/false failed (status 1)")
