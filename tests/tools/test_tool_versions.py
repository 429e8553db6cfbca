"""Every tool in tools/ answers --version with the project's version, from the
source tree and once installed, and the tools' --help describes each option."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]
TOOLS = ["plot-sweep", "plot-stereology", "plot-profiles", "render-aggregate",
         "broken-grain-rates", "install-dependencies", "build-manual",
         "slurm/sweep-array.sbatch"]


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"^project\(tetrastereo VERSION ([0-9.]+)", text, re.M).group(1)


def test_the_list_is_every_tool():
    # The workflow's helper is Snakemake's to run, not a user's.
    found = {str(path.relative_to(SOURCE / "tools")) for path in (SOURCE / "tools").rglob("*")
             if path.is_file() and os.access(path, os.X_OK) and "snakemake" not in path.parts}
    assert found == set(TOOLS)


@pytest.mark.parametrize("tool", TOOLS)
def test_version_names_the_tool_and_the_project(tool):
    done = subprocess.run([str(SOURCE / "tools" / tool), "--version"], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"{Path(tool).name} (tetrastereo) {project_version()}\n"


def test_an_installed_tool_reads_its_version_beside_its_helper(tmp_path):
    build = os.environ.get("TETRASTEREO_BUILD")
    if not build:
        pytest.skip("TETRASTEREO_BUILD names no build directory to install from")
    subprocess.run([os.environ.get("CMAKE_COMMAND", "cmake"), "--install", build, "--component",
                    "tools", "--prefix", str(tmp_path)], check=True, stdout=subprocess.DEVNULL)
    done = subprocess.run([sys.executable, str(tmp_path / "bin" / "plot-sweep"), "--version"],
                          capture_output=True, text=True, timeout=120)
    assert done.stdout == f"plot-sweep (tetrastereo) {project_version()}\n", done.stderr


def test_broken_grain_rates_describes_every_option():
    done = subprocess.run([str(SOURCE / "tools" / "broken-grain-rates"), "--help"],
                          capture_output=True, text=True, timeout=120, env={
                              **os.environ, "COLUMNS": "100"})
    assert done.returncode == 0
    options = re.findall(r"\[(--[a-z-]+)", done.stdout.partition("\n\n")[0])
    assert len(options) >= 12
    lines = done.stdout.splitlines()
    for option in options:
        start = next(n for n, line in enumerate(lines) if line.lstrip().startswith(option))
        described = lines[start].split(None, 2)[2:] or [lines[start + 1].strip()]
        assert described[0], option
