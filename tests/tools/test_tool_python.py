"""The tools started, as the README starts them, under a python3 that lacks
their modules: a virtual environment without the system's site packages comes
first on the PATH. They run again under the system's Python and draw, or,
when that one lacks the modules too, say in one line what to install.

    TETRASTEREO_SWEEP=build/release/tetrastereo-sweep TETRASTEREO_BUILD=build/release \\
        python3 -m pytest tests/tools/test_tool_python.py

TETRASTEREO_BUILD (with CMAKE_COMMAND, default cmake) is where the tools are
installed from for the test of the installed copies.
"""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
SYSTEM_PYTHON = "/usr/bin/python3"
SYSTEM_PYTHON_VARIABLE = "TETRASTEREO_SYSTEM_PYTHON"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class Case:
    def __init__(self, tool, arguments, modules, stdin=None):
        self.tool = tool
        self.arguments = arguments  # the output file is the last
        self.modules = modules      # what it imports, meshio standing for either reader
        self.stdin = stdin          # a file of the inputs, or None

    def debian_packages(self):
        return " ".join({"vtk": "python3-vtk9"}.get(module, "python3-" + module)
                        for module in self.modules)

    def __repr__(self):
        return " ".join([self.tool, *self.arguments])


CASES = [
    Case("plot-sweep", ["summary.csv", "-o", "plot.png"], ["matplotlib"]),
    Case("plot-sweep", ["-", "-o", "plot.png"], ["matplotlib"], stdin="summary.csv"),
    Case("render-aggregate", ["pictures/step-0-0.5-2.vtk", "-o", "aggregate.png"],
         ["matplotlib", "numpy", "meshio"]),
    Case("plot-profiles", ["cuts/profiles.csv", "--select", "all", "-o", "areas.png"],
         ["matplotlib"]),
]


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """A replicate summary, a step file and a profile table of small runs."""
    sweep = os.environ.get("TETRASTEREO_SWEEP")
    if not sweep:
        pytest.fail("TETRASTEREO_SWEEP names no tetrastereo-sweep")
    directory = tmp_path_factory.mktemp("inputs")
    for arguments in (["--para", "1:3:1", "--replicates", "2", "--output", "rows.csv",
                       "--summary", "summary.csv"],
                      ["--board", "4,4,4", "--intensities", "0.5", "--para", "2",
                       "--vtk", "pictures", "--output", "picture-rows.csv"],
                      ["--board", "8,8,8", "--intensities", "0", "--scaling", "none", "--para",
                       "1", "--sections", "cuts", "--section-planes", "z:1",
                       "--section-pictures", "none", "--output", "cut-rows.csv"]):
        subprocess.run([sweep, "--quiet", *arguments], cwd=directory, check=True)
    return directory


@pytest.fixture(scope="module")
def bare_python(tmp_path_factory):
    """The bin directory of a virtual environment without matplotlib."""
    environment = tmp_path_factory.mktemp("venv") / "bare"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(environment)],
                   check=True)
    python = environment / "bin" / "python3"
    lacks = subprocess.run([str(python), "-c", "import matplotlib"], capture_output=True)
    assert lacks.returncode != 0, f"{python} imports matplotlib"
    return environment / "bin"


@pytest.fixture(scope="module")
def installed_tools(tmp_path_factory):
    build = os.environ.get("TETRASTEREO_BUILD")
    if not build:
        pytest.skip("TETRASTEREO_BUILD names no build directory to install from")
    prefix = tmp_path_factory.mktemp("prefix")
    subprocess.run([os.environ.get("CMAKE_COMMAND", "cmake"), "--install", build,
                    "--component", "tools", "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)
    return prefix / "bin"


def run(tool, case, inputs, work, bare_python, **variables):
    """Starts the tool by its path in a copy of the inputs, the bare Python
    first on the PATH."""
    shutil.copytree(inputs, work)
    environment = {name: value for name, value in os.environ.items()
                   if not name.startswith("TETRASTEREO_")}
    environment.update(PATH=f"{bare_python}{os.pathsep}{os.environ['PATH']}", **variables)
    with open(work / case.stdin if case.stdin else os.devnull, "rb") as stdin:
        return subprocess.run([str(tool), *case.arguments], cwd=work, env=environment,
                              stdin=stdin, capture_output=True, text=True, timeout=60)


def system_python_has(modules):
    return (os.access(SYSTEM_PYTHON, os.X_OK) and
            subprocess.run([SYSTEM_PYTHON, "-c", f"import {', '.join(modules)}"],
                           capture_output=True).returncode == 0)


@pytest.mark.parametrize("installed", [False, True], ids=["source tree", "installed"])
@pytest.mark.parametrize("case", CASES, ids=repr)
def test_runs_again_under_the_system_python(case, installed, inputs, bare_python, tmp_path,
                                            request):
    if not system_python_has(case.modules):
        pytest.skip(f"{SYSTEM_PYTHON} cannot import {', '.join(case.modules)}")
    directory = request.getfixturevalue("installed_tools") if installed else TOOLS
    work = tmp_path / "work"
    result = run(directory / case.tool, case, inputs, work, bare_python)
    assert result.returncode == 0, result.stderr
    with open(work / case.arguments[-1], "rb") as picture:
        assert picture.read(8) == PNG_SIGNATURE


def wrapper_of(python, directory):
    """A system Python that is the bare one under another name: without a
    guard the tool would start itself again and again."""
    wrapper = directory / "python3-wrapper"
    wrapper.write_text(f'#!/bin/sh\nexec "{python}" "$@"\n')
    wrapper.chmod(0o755)
    return wrapper


@pytest.mark.parametrize("system", ["the bare one", "another name of it", "missing"])
@pytest.mark.parametrize("case", CASES, ids=repr)
def test_says_what_to_install_when_no_python_has_the_modules(case, system, inputs, bare_python,
                                                             tmp_path):
    bare = bare_python / "python3"
    named = {"the bare one": bare, "another name of it": wrapper_of(bare, tmp_path),
             "missing": tmp_path / "no-python3"}[system]
    work = tmp_path / "work"
    result = run(TOOLS / case.tool, case, inputs, work, bare_python,
                 **{SYSTEM_PYTHON_VARIABLE: str(named)})
    assert result.returncode == 1
    lines = result.stderr.splitlines()
    assert len(lines) == 1, result.stderr
    line = lines[0]
    assert line.startswith(f"{case.tool} needs matplotlib"), line
    assert f" {case.debian_packages()} (Debian) for {named}" in line, line
    if system != "the bare one":
        assert line.endswith(f", or {' '.join(case.modules)} for {bare}"), line
    assert not (work / case.arguments[-1]).exists()
