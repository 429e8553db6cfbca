"""docs/tutorial.ipynb runs from top to bottom, and is committed with its
outputs."""

import json
import os
import pathlib
import sys

import pytest

NOTEBOOK = pathlib.Path(os.environ.get("TETRASTEREO_SOURCE",
                                       pathlib.Path(__file__).parents[2])) / "docs/tutorial.ipynb"


def test_committed_with_outputs():
    cells = [cell for cell in json.loads(NOTEBOOK.read_text())["cells"]
             if cell["cell_type"] == "code"]
    assert [cell["execution_count"] for cell in cells] == list(range(1, len(cells) + 1))
    pictures = [output for cell in cells for output in cell["outputs"]
                if "image/png" in output.get("data", {})]
    assert len(pictures) >= 3


def test_runs_from_top_to_bottom(tmp_path, monkeypatch):
    nbformat = pytest.importorskip("nbformat")
    nbclient = pytest.importorskip("nbclient")
    pytest.importorskip("ipykernel")
    pytest.importorskip("matplotlib")
    # A kernel of this very Python, started in a folder of the test's own
    # with this environment (PYTHONPATH at the built package), so that
    # whatever the notebook writes stays there.
    kernel = tmp_path / "kernels" / "tetrastereo-test"
    kernel.mkdir(parents=True)
    (kernel / "kernel.json").write_text(json.dumps({
        "argv": [sys.executable, "-m", "ipykernel_launcher", "-f", "{connection_file}"],
        "display_name": "tetrastereo test", "language": "python"}))
    monkeypatch.setenv("JUPYTER_PATH", str(tmp_path))
    path = os.environ.get("PYTHONPATH", "").split(os.pathsep)
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(os.path.abspath(p) for p in path if p))
    notebook = nbformat.read(NOTEBOOK, as_version=4)
    client = nbclient.NotebookClient(notebook, kernel_name="tetrastereo-test", timeout=120,
                                     resources={"metadata": {"path": str(tmp_path)}})
    client.execute()
    errors = [output for cell in notebook.cells for output in cell.get("outputs", [])
              if output.get("output_type") == "error"]
    assert errors == []
