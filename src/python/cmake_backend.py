"""The build backend of pyproject.toml: pip's hooks drive the CMake build of
the module for the interpreter that runs pip, and pack what it built into a
wheel, with nothing to download (pip install --no-build-isolation .).

The build goes into build/pip-X.Y of the source tree, where a second install
builds only what changed; TETRASTEREO_BUILD_DIR names another build folder,
a configured one (build/release, say) whose module is then packed as it is
after bringing it up to date.
"""

import base64
import hashlib
import os
import re
import subprocess
import sys
import sysconfig
import zipfile

NAME = "tetrastereo"
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SUMMARY = "Stereology of deformed polycrystals: run and read tetrastereo's experiments"


def _version():
    """The project's version, as CMakeLists.txt gives it."""
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as stream:
        found = re.search(r"project\(tetrastereo VERSION ([0-9.]+)", stream.read())
    if found is None:
        raise RuntimeError("tetrastereo: CMakeLists.txt names no project version")
    return found.group(1)


def _tag():
    """The wheel's tag: this interpreter, its ABI and its platform."""
    interpreter = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    abi = interpreter + sys.abiflags
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{interpreter}-{abi}-{platform}"


def _run(command):
    done = subprocess.run(command, stdout=sys.stderr, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise RuntimeError(f"tetrastereo: {' '.join(command)} failed with status "
                           f"{done.returncode}")


def _built_package():
    """The folder of the built package, the module built for this
    interpreter (or brought up to date in the build folder named)."""
    build = os.environ.get("TETRASTEREO_BUILD_DIR")
    if not build:
        build = os.path.join(SOURCE, "build", f"pip-{sys.version_info[0]}.{sys.version_info[1]}")
        _run(["cmake", "-S", SOURCE, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
              f"-DTETRASTEREO_PYTHON={sys.executable}", "-DTETRASTEREO_TESTS=OFF",
              "-DTETRASTEREO_BENCHMARKS=OFF"])
    _run(["cmake", "--build", build, "--target", "tetrastereo_python"])
    return os.path.join(os.path.abspath(build), "python", NAME)


def _metadata():
    return (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {_version()}\nSummary: {SUMMARY}\n"
            "License: MIT\nRequires-Python: >=3.11\nRequires-Dist: numpy\n")


def _dist_info():
    return f"{NAME}-{_version()}.dist-info"


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    folder = os.path.join(metadata_directory, _dist_info())
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "METADATA"), "w", encoding="utf-8") as stream:
        stream.write(_metadata())
    return _dist_info()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    package = _built_package()
    files = {}
    for name in sorted(os.listdir(package)):
        path = os.path.join(package, name)
        if os.path.isfile(path) and (name.endswith(".py") or name.endswith(".so")):
            with open(path, "rb") as stream:
                files[f"{NAME}/{name}"] = stream.read()
    info = _dist_info()
    files[f"{info}/METADATA"] = _metadata().encode()
    files[f"{info}/WHEEL"] = (f"Wheel-Version: 1.0\nGenerator: {NAME} cmake_backend\n"
                              f"Root-Is-Purelib: false\nTag: {_tag()}\n").encode()
    record = "".join(_record_line(name, data) for name, data in files.items())
    files[f"{info}/RECORD"] = (record + f"{info}/RECORD,,\n").encode()
    wheel = f"{NAME}-{_version()}-{_tag()}.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel), "w",
                         zipfile.ZIP_DEFLATED) as archive:
        for name, data in files.items():
            archive.writestr(name, data)
    return wheel


_NO_SDIST = ("tetrastereo: no source distribution is made: the module is built from a checkout "
             "with its library (pip install --no-build-isolation . there)")


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_sdist(sdist_directory, config_settings=None):
    raise RuntimeError(_NO_SDIST)
