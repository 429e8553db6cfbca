"""Importing the module under an interpreter it was not built for raises one
ImportError that says why, names the interpreter the build is for and the
two ways that work."""

import hashlib
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import tetrastereo
from tetrastereo import _interpreter

PACKAGE = Path(tetrastereo.__file__).parent
BUILT_FOR = _interpreter.EXECUTABLE
DESCRIBE = ("import sys; print(sys.executable); print(sys.version.split()[0]); "
            "print(sys.base_prefix)")


def finds_numpy(interpreter):
    done = subprocess.run([interpreter, "-c", "import importlib.util, sys; "
                           "sys.exit(importlib.util.find_spec('numpy') is None)"],
                          env={**os.environ, "PYTHONPATH": ""}, timeout=60)
    return done.returncode == 0


def expected_error(reason, interpreter, built_for=BUILT_FOR, base=_interpreter.BASE_PREFIX,
                   source=_interpreter.SOURCE):
    version = ".".join(map(str, _interpreter.VERSION))
    described_version = described(interpreter)[1].rsplit(".", 1)[0]
    digest = hashlib.sha256(interpreter.encode()).hexdigest()[:8]
    folder = f"{source}/build/python-{described_version}-{digest}"
    needs = ("with Debian's pybind11-dev" if finds_numpy(interpreter)
             else f"once it imports numpy ({interpreter} -m pip install numpy), with Debian's "
                  "pybind11-dev")
    return (f"ImportError: tetrastereo: {reason}. This build of the module is for {built_for} "
            f"(Python {version} in {base}). Two ways work:\n"
            f"  1. run it under {built_for}, or under a venv made from it that sees its packages: "
            f"{built_for} -m venv --system-site-packages DIR, then DIR/bin/python;\n"
            f"  2. build it for this interpreter {needs}: cmake -S {source} -B {folder} -G Ninja "
            f"-DCMAKE_BUILD_TYPE=Release -DTETRASTEREO_PYTHON={interpreter} && cmake --build "
            f"{folder} --target tetrastereo_python, then use PYTHONPATH={folder}/python\n")


def import_under(interpreter, package_folder):
    """(status, the end of standard error from the ImportError on) of an
    import of the package under the interpreter."""
    environment = {**os.environ, "PYTHONPATH": str(package_folder)}
    done = subprocess.run([interpreter, "-c", "import tetrastereo"], capture_output=True,
                          text=True, env=environment, timeout=120)
    return done.returncode, done.stderr[done.stderr.find("ImportError: "):]


def described(interpreter):
    done = subprocess.run([interpreter, "-c", DESCRIBE], capture_output=True, text=True,
                          timeout=60, env={**os.environ, "PYTHONPATH": ""})
    return done.stdout.splitlines() if done.returncode == 0 else None


def test_a_build_for_another_installation_is_refused(tmp_path):
    copy = tmp_path / "tetrastereo"
    shutil.copytree(PACKAGE, copy)
    (copy / "_interpreter.py").write_text(
        "EXECUTABLE = '/opt/other/bin/python3'\nBASE_PREFIX = '/opt/other'\n"
        f"VERSION = {tuple(_interpreter.VERSION)!r}\nSOURCE = {_interpreter.SOURCE!r}\n")
    status, error = import_under(sys.executable, tmp_path)
    assert status == 1
    version = sys.version.split()[0]
    reason = (f"this interpreter, {sys.executable} (Python {version} in {sys.base_prefix}), is "
              "not the one it was built for")
    assert error == expected_error(reason, sys.executable, "/opt/other/bin/python3", "/opt/other")


def test_a_venv_without_the_systems_packages_is_told_of_numpy(tmp_path):
    venv = tmp_path / "venv"
    made = subprocess.run([BUILT_FOR, "-m", "venv", "--without-pip", str(venv)],
                          capture_output=True, text=True, timeout=120)
    if made.returncode != 0:
        pytest.skip(f"{BUILT_FOR} makes no venv: {made.stderr.strip()}")
    python = str(venv / "bin" / "python")
    status, error = import_under(python, PACKAGE.parent)
    assert status == 1
    reason = f"it needs numpy, which {python} cannot import (No module named 'numpy')"
    assert error == expected_error(reason, python)


def other_interpreters():
    """The Pythons on the PATH of another installation than the build's."""
    built_base = os.path.realpath(_interpreter.BASE_PREFIX)
    found = {}
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            path = os.path.join(folder, name)
            if not (name == "python3" or name.startswith("python3.") and name[8:].isdigit()):
                continue
            description = described(path) if os.access(path, os.X_OK) else None
            if description and os.path.realpath(description[2]) != built_base:
                found.setdefault(os.path.realpath(description[2]), description)
    return list(found.values())


def test_another_interpreter_on_the_path_is_refused():
    others = other_interpreters()
    if not others:
        pytest.skip("no Python of another installation than the build's on the PATH")
    for executable, version, base in others:
        status, error = import_under(executable, PACKAGE.parent)
        assert status == 1, executable
        reason = f"this interpreter, {executable} (Python {version} in {base}), is not the one " \
                 "it was built for"
        assert error == expected_error(reason, executable)


def test_the_source_folder_says_it_is_no_build(tmp_path):
    copy = tmp_path / "tetrastereo"
    shutil.copytree(PACKAGE, copy, ignore=shutil.ignore_patterns("_interpreter.py", "_core*"))
    status, error = import_under(sys.executable, tmp_path)
    assert status == 1
    assert error == (f"ImportError: tetrastereo: {copy} holds the package's sources, not a build "
                     "of it: build it with cmake --workflow --preset release and use "
                     "PYTHONPATH=build/release/python\n")
