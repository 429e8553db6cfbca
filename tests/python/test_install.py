"""cmake --install puts the package where the Python finds it."""

import os
import subprocess
import sys

import pytest

CMAKE = os.environ.get("TETRASTEREO_CMAKE", "cmake")
BUILD = os.environ.get("TETRASTEREO_BUILD")

pytestmark = pytest.mark.skipif(BUILD is None, reason="TETRASTEREO_BUILD names no build directory")

IMPORT = ("import tetrastereo\n"
          "print(tetrastereo.__file__)\n"
          "print(len(tetrastereo.sweep(para=[1, 2], threads=1)))\n")


def install(prefix, destdir=None):
    environment = {**os.environ, "DESTDIR": destdir} if destdir else None
    done = subprocess.run([CMAKE, "--install", BUILD, "--prefix", str(prefix)],
                          capture_output=True, text=True, env=environment, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_a_prefix_of_ones_own_takes_pythonpath(tmp_path):
    prefix = tmp_path / "prefix"
    folder = prefix / "lib" / "python3" / "dist-packages"
    output = install(prefix)
    assert (f"Python package tetrastereo installed in {folder} (not on {sys.executable}'s path: "
            "add it to PYTHONPATH)") in output
    environment = {**os.environ, "PYTHONPATH": str(folder)}
    done = subprocess.run([sys.executable, "-c", IMPORT], cwd=tmp_path, env=environment,
                          capture_output=True, text=True, check=True)
    assert done.stdout == f"{folder / 'tetrastereo' / '__init__.py'}\n4\n"


# The system's prefixes, installed under a DESTDIR: the folder is one that
# the Python reads.
@pytest.mark.parametrize("prefix", ["/usr", "/usr/local"])
def test_a_system_prefix_is_read_by_the_python(prefix, tmp_path):
    output = install(prefix, destdir=str(tmp_path))
    folder = output.split("Python package tetrastereo installed in ")[1].split("\n")[0]
    assert folder in sys.path
    assert folder.startswith(prefix + "/lib/")
    assert (tmp_path / folder.lstrip("/") / "tetrastereo" / "__init__.py").is_file()
    environment = {**os.environ, "PYTHONPATH": str(tmp_path / folder.lstrip("/"))}
    done = subprocess.run([sys.executable, "-c", IMPORT], cwd=tmp_path, env=environment,
                          capture_output=True, text=True, check=True)
    assert done.stdout.endswith("\n4\n")
