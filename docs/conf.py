"""Sphinx configuration of the tetrastereo manual; tools/build-manual runs it."""

import os
import pathlib
import re
import sys

# Nothing is written beside the sources: no bytecode of the extension below.
sys.dont_write_bytecode = True
docs = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(docs / "_ext"))

project = "tetrastereo"
author = "the tetrastereo authors"
copyright = "the tetrastereo authors, MIT licence"
release = re.search(r"^project\(tetrastereo VERSION ([0-9.]+)",
                    (docs.parent / "CMakeLists.txt").read_text(), re.MULTILINE).group(1)
version = release

extensions = ["myst_parser", "nbsphinx", "sphinx.ext.autodoc", "sphinx.ext.mathjax",
              "tetrastereo_reference"]
source_suffix = {".md": "markdown"}
exclude_patterns = ["_build", "**.ipynb_checkpoints"]
myst_enable_extensions = ["dollarmath", "colon_fence", "deflist"]
myst_heading_anchors = 3
# The notebook runs at every build, so that its outputs cannot go stale; they go
# into the build's pages only, never into the committed notebook.
nbsphinx_execute = "always"
nbsphinx_timeout = 600
nbsphinx_allow_errors = False
autodoc_default_options = {"members": True, "undoc-members": True}
autodoc_typehints = "none"

# Options and commands keep their two hyphens: no typographic dashes or quotes.
smartquotes = False

html_theme = "furo"
html_title = f"tetrastereo {release}"
html_static_path = []
# No network: no intersphinx, and nothing fetched at build time.
# The module's docstrings are plain text, not reStructuredText: a signature's
# lone * or a product G*38 is text, not emphasis.
nitpick_ignore = [("py:class", "numpy.ndarray"), ("py:class", "numpy.float64")]


def plain_docstring(app, what, name, obj, options, lines):
    lines[:] = [re.sub(r"([*`|_])", r"\\\1", line) for line in lines]


def made_from_the_program(app, env, added, changed, removed):
    """The pages that the program makes or runs, read again at every build, so
    that none stays from a build of another program."""
    return sorted(doc for doc in env.found_docs if doc.startswith("reference/") or doc == "tutorial")


def setup(app):
    app.connect("autodoc-process-docstring", plain_docstring)
    app.connect("env-get-outdated", made_from_the_program)
