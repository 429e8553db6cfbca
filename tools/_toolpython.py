"""Runs a tool of tetrastereo under a Python that has the modules it needs.

The first python3 on the PATH is often a version manager's, a conda or a
virtual environment's interpreter without Debian's modules, while Debian's
own /usr/bin/python3 has them. A tool calls require() before it does any
work: when the running interpreter lacks a module, the tool starts again, with
the same arguments, under the system's Python (TETRASTEREO_SYSTEM_PYTHON, by
default /usr/bin/python3), once; where that cannot help either, it says in one
line what to install for which interpreter and ends with status 1.

A tool imports this module from its own directory (the directory of the
script, symbolic links resolved, comes first on sys.path) in the source tree,
and from share/tetrastereo beside the programs' bin/ once installed.
"""

import hashlib
import importlib
import json
import os
import re
import shutil
import stat
import sys

SYSTEM_PYTHON_VARIABLE = "TETRASTEREO_SYSTEM_PYTHON"
DEFAULT_SYSTEM_PYTHON = "/usr/bin/python3"
# Set on the second run: the first interpreter and what it lacked. It also
# keeps the second run from starting a third.
RERUN_VARIABLE = "TETRASTEREO_TOOL_RERUN"
MISSING_MODULES = 1

# Debian's package of each module; pip's names are the modules' own.
DEBIAN_PACKAGES = {"matplotlib": "python3-matplotlib", "numpy": "python3-numpy",
                   "meshio": "python3-meshio", "vtk": "python3-vtk9"}


def version():
    """The version of tetrastereo the tool belongs to: the project's in the
    CMakeLists.txt of the source tree it lies in, or the one installed beside
    this module (share/tetrastereo/version)."""
    here = os.path.dirname(os.path.realpath(__file__))
    installed = os.path.join(here, "version")
    if os.path.isfile(installed):
        with open(installed, encoding="utf-8") as stream:
            return stream.read().strip()
    try:
        with open(os.path.join(here, os.pardir, "CMakeLists.txt"), encoding="utf-8") as stream:
            found = re.search(r"project\(tetrastereo VERSION ([0-9.]+)", stream.read())
    except OSError:
        found = None
    return found.group(1) if found else "unknown"


def add_version(parser, tool):
    """--version on a tool's argparse parser: its name and tetrastereo's version."""
    parser.add_argument("--version", action="version", version=f"{tool} (tetrastereo) {version()}",
                        help="the version of tetrastereo the tool belongs to, then end")


def unmet(requirements):
    """Imports the first importable module of each requirement (a tuple of
    alternatives). Returns (the modules imported, the requirements unmet)."""
    found, lacking = [], []
    for alternatives in requirements:
        for name in alternatives:
            try:
                importlib.import_module(name)
            except ImportError:
                continue
            found.append(name)
            break
        else:
            lacking.append(tuple(alternatives))
    return found, lacking


def needs_text(requirements):
    names = [" or ".join(alternatives) for alternatives in requirements]
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def debian_packages(requirements):
    return " ".join(DEBIAN_PACKAGES.get(alternatives[0], "python3-" + alternatives[0])
                    for alternatives in requirements)


def advice(tool, system, system_found, system_lacking, first, first_lacking):
    """The one line: which Debian packages for the system's Python, and which
    modules for the first interpreter when that was another one."""
    needs = first_lacking + [r for r in system_lacking if r not in first_lacking]
    debian = debian_packages(system_lacking)
    if not system_found:
        debian = "python3 " + debian
    line = f"{tool} needs {needs_text(needs)}: install {debian} (Debian) for {system}"
    if first != system:
        line += f", or {' '.join(alternatives[0] for alternatives in first_lacking)} for {first}"
    return line


def require(tool, requirements):
    """Returns the first importable module of each requirement, in order,
    having started the tool again under the system's Python or ended it when
    one is missing."""
    found, lacking = unmet(requirements)
    rerun = os.environ.pop(RERUN_VARIABLE, None)
    if not lacking:
        return found
    configured = os.environ.get(SYSTEM_PYTHON_VARIABLE) or DEFAULT_SYSTEM_PYTHON
    system = shutil.which(configured)
    if rerun is None and system is not None and system != sys.executable:
        environment = dict(os.environ)
        # Another interpreter's home would break the system's Python.
        environment.pop("PYTHONHOME", None)
        environment[RERUN_VARIABLE] = json.dumps({"python": sys.executable,
                                                  "lacking": lacking})
        sys.stdout.flush()
        sys.stderr.flush()
        try:
            os.execve(system, [system, os.path.abspath(sys.argv[0]), *sys.argv[1:]],
                      environment)
        except OSError:
            pass  # not runnable after all: the advice below names it
    if rerun is not None:
        first = json.loads(rerun)
        first_python, first_lacking = first["python"], [tuple(r) for r in first["lacking"]]
    else:
        first_python, first_lacking = sys.executable, lacking
    # Either this is the system's Python, or that one could not be run and
    # is taken to lack the same.
    print(advice(tool, system or configured, system is not None, lacking, first_python,
                 first_lacking), file=sys.stderr)
    sys.exit(MISSING_MODULES)


class SidecarError(Exception):
    """Metadata beside a file that cannot be taken for it: one line, exit status 2."""


def _refuse_repeats(pairs):
    names = [name for name, _ in pairs]
    for name in names:
        if names.count(name) > 1:
            raise ValueError(f"the member {name!r} given twice")
    return dict(pairs)


def read_sidecar(path):
    """The metadata that tetrastereo-sweep writes beside a file (path +
    ".json"), as a dict: None for standard input ("-") and where there is no
    such regular file holding a JSON object. Raises SidecarError when it
    names a member twice, or records a length and SHA-256 ("bytes",
    "sha256") that are not those of the file: a pair that a crash separated,
    or a file changed since."""
    if path == "-":
        return None
    name = path + ".json"
    try:
        if not stat.S_ISREG(os.stat(name).st_mode):
            return None
        with open(name, "rb") as stream:
            text = stream.read().decode("utf-8")
    except (OSError, UnicodeDecodeError):
        return None
    try:
        data = json.loads(text, object_pairs_hook=_refuse_repeats)
    except ValueError as error:
        if "given twice" in str(error):
            raise SidecarError(f"{name}: {error}")
        return None
    if not isinstance(data, dict):
        return None
    if "bytes" in data or "sha256" in data:
        digest, size = hashlib.sha256(), 0
        try:
            with open(path, "rb") as stream:
                for block in iter(lambda: stream.read(1 << 20), b""):
                    digest.update(block)
                    size += len(block)
        except OSError as error:
            raise SidecarError(f"{path}: cannot read: {error.strerror or error}")
        if data.get("bytes") != size or data.get("sha256") != digest.hexdigest():
            raise SidecarError(f"{name} describes another file than {path} (a pair that a "
                               "crash separated, or a file changed since)")
    return data
