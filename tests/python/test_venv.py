"""The manual's venv recipe (docs/guide/python.md) as written, a build of the module for another
interpreter with -DTETRASTEREO_PYTHON=PATH, and pip's install of the package."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from tetrastereo import _interpreter

SOURCE = os.environ.get("TETRASTEREO_SOURCE")
BUILD = os.environ.get("TETRASTEREO_BUILD")
CMAKE = os.environ.get("TETRASTEREO_CMAKE", "cmake")

pytestmark = [
    pytest.mark.skipif(SOURCE is None or BUILD is None,
                       reason="TETRASTEREO_SOURCE and TETRASTEREO_BUILD name no checkout or build"),
    pytest.mark.skipif(subprocess.run([sys.executable, "-c", "import ensurepip"]).returncode != 0,
                       reason="python3-venv is not installed: no venv with pip can be made"),
]

# A sweep whose one value each build prints, to compare them.
SWEEP = "import tetrastereo; print(repr(tetrastereo.sweep(para=[1, 2])['boundary_area'].iloc[-1]))"


def recipe():
    """The manual's shell block that makes the venv."""
    page = Path(SOURCE, "docs", "guide", "python.md").read_text()
    blocks = re.findall(r"^```(?:sh|bash)\n(.*?)^```$", page, re.S | re.M)
    return next(block for block in blocks if "-m venv --system-site-packages" in block)


def without_pythonpath():
    return {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    """The recipe run as written where the manual's build/release is this
    build: the venv and what its lines printed."""
    if os.path.realpath(_interpreter.EXECUTABLE) != os.path.realpath("/usr/bin/python3"):
        pytest.skip(f"the recipe is for Debian's Python; this build is for "
                    f"{_interpreter.EXECUTABLE}")
    folder = tmp_path_factory.mktemp("recipe")
    (folder / "build").mkdir()
    (folder / "build" / "release").symlink_to(BUILD)
    done = subprocess.run(["bash", "-e", "-c", recipe()], cwd=folder, capture_output=True,
                          text=True, env=without_pythonpath(), timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    return folder / ".venv", done.stdout


def test_the_recipe_runs_the_module_from_the_venv(venv):
    path, printed = venv
    assert printed.endswith("\n4\n")
    done = subprocess.run([str(path / "bin" / "python"), "-c",
                           "import tetrastereo; print(tetrastereo.__file__)"],
                          capture_output=True, text=True, env=without_pythonpath(), check=True)
    assert Path(done.stdout.strip()).is_relative_to(path / "lib")
    assert (path / "bin" / "tetrastereo-sweep").is_file()


def test_a_module_built_for_the_venvs_interpreter(venv, tmp_path):
    path, _ = venv
    python = str(path / "bin" / "python")
    build = tmp_path / "build"
    configured = subprocess.run(
        [CMAKE, "-S", SOURCE, "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         f"-DTETRASTEREO_PYTHON={python}", "-DTETRASTEREO_TESTS=OFF",
         "-DTETRASTEREO_BENCHMARKS=OFF"], capture_output=True, text=True, timeout=300)
    assert configured.returncode == 0, configured.stderr
    built = subprocess.run([CMAKE, "--build", str(build), "--target", "tetrastereo_python",
                            "-j", "4"], capture_output=True, text=True, timeout=900)
    assert built.returncode == 0, built.stdout + built.stderr
    environment = {**os.environ, "PYTHONPATH": str(build / "python")}
    done = subprocess.run(
        [python, "-c", "from tetrastereo import _interpreter; print(_interpreter.EXECUTABLE)\n"
         + SWEEP], capture_output=True, text=True, env=environment, check=True)
    here = subprocess.run([sys.executable, "-c", SWEEP], capture_output=True, text=True,
                          check=True)
    assert done.stdout == f"{python}\n{here.stdout}"


def configure_error(tmp_path, python):
    done = subprocess.run(
        [CMAKE, "-S", SOURCE, "-B", str(tmp_path / "build"), "-G", "Ninja",
         f"-DTETRASTEREO_PYTHON={python}", "-DTETRASTEREO_TESTS=OFF",
         "-DTETRASTEREO_BENCHMARKS=OFF"], capture_output=True, text=True, timeout=300)
    assert done.returncode != 0
    return " ".join(done.stderr.split())


def test_a_path_without_an_interpreter_stops_the_configure_step(tmp_path):
    missing = str(tmp_path / "no-python")
    assert (f"TETRASTEREO_PYTHON={missing}: no such interpreter (ON, OFF or the path of a Python "
            "interpreter)") in configure_error(tmp_path, missing)


def test_an_interpreter_without_numpy_stops_the_configure_step(tmp_path):
    bare = tmp_path / "bare"
    subprocess.run([_interpreter.EXECUTABLE, "-m", "venv", "--without-pip", str(bare)],
                   check=True, timeout=120)
    python = str(bare / "bin" / "python")
    assert (f"TETRASTEREO_PYTHON={python}: {python} cannot import numpy, which the module needs"
            in configure_error(tmp_path, python))


def test_pip_installs_the_package_in_a_fresh_venv(tmp_path):
    """pip install --no-build-isolation . in a fresh venv of Debian's Python,
    with nothing to download: the package imports, runs sweep() and is known
    to pip list and importlib.metadata. The backend packs this build's module
    (TETRASTEREO_BUILD_DIR) rather than building the library again."""
    if os.path.realpath(_interpreter.EXECUTABLE) != os.path.realpath("/usr/bin/python3"):
        pytest.skip(f"the venv is made from Debian's Python; this build is for "
                    f"{_interpreter.EXECUTABLE}")
    venv = tmp_path / "fresh"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, timeout=300)
    environment = {**without_pythonpath(), "PIP_DISABLE_PIP_VERSION_CHECK": "1",
                   "PIP_NO_INDEX": "1", "TETRASTEREO_BUILD_DIR": BUILD}
    done = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", "."],
                          cwd=SOURCE, capture_output=True, text=True, timeout=900, env=environment)
    assert done.returncode == 0, done.stdout + done.stderr
    listed = subprocess.run([str(venv / "bin" / "pip"), "list"], capture_output=True, text=True,
                            env=environment, check=True)
    version = _interpreter_version()
    assert re.search(rf"^tetrastereo +{re.escape(version)}$", listed.stdout, re.M), listed.stdout
    script = ("import importlib.metadata, tetrastereo\n"
              "print(importlib.metadata.version('tetrastereo'), tetrastereo.__version__)\n"
              "print(tetrastereo.__file__)\n" + SWEEP)
    ran = subprocess.run([str(venv / "bin" / "python"), "-c", script], cwd=tmp_path,
                         capture_output=True, text=True, env=without_pythonpath(), timeout=300)
    assert ran.returncode == 0, ran.stderr
    here = subprocess.run([sys.executable, "-c", SWEEP], capture_output=True, text=True,
                          check=True)
    lines = ran.stdout.splitlines()
    assert lines[0] == f"{version} {version}"
    assert Path(lines[1]).is_relative_to(venv / "lib")
    assert lines[2] + "\n" == here.stdout


def _interpreter_version():
    import tetrastereo
    return tetrastereo.__version__
