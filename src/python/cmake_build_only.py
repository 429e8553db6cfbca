"""The build backend of pyproject.toml: the module is built by CMake with the
library it wraps, so every hook refuses with one message saying what works."""

import sys

_MESSAGE = """\
tetrastereo: the Python module is built by CMake with the library it wraps, not by pip.
  tools/install-dependencies && cmake --workflow --preset release
builds it for Debian's /usr/bin/python3; then use it with PYTHONPATH=build/release/python, or
install it with cmake --install build/release (into a venv made with --system-site-packages:
--prefix VENV). -DTETRASTEREO_PYTHON=PATH builds it for another interpreter that has numpy
and pybind11. See README.md, section Python."""


def _refuse(*arguments, **keywords):
    sys.stderr.write(_MESSAGE + "\n")
    raise SystemExit(1)


get_requires_for_build_wheel = prepare_metadata_for_build_wheel = build_wheel = _refuse
get_requires_for_build_editable = prepare_metadata_for_build_editable = build_editable = _refuse
get_requires_for_build_sdist = build_sdist = _refuse
