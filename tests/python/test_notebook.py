"""docs/tutorial.ipynb runs from top to bottom, drawing its pictures, and is
committed without outputs."""

import json
import os
import pathlib
import sys

import pytest

NOTEBOOK = pathlib.Path(os.environ.get("TETRASTEREO_SOURCE",
                                       pathlib.Path(__file__).parents[2])) / "docs/tutorial.ipynb"


def test_committed_without_outputs():
    """Outputs committed go stale when the numbers change: the notebook is
    committed without any, and the test below executes it."""
    cells = [cell for cell in json.loads(NOTEBOOK.read_text())["cells"]
             if cell["cell_type"] == "code"]
    assert cells
    assert all(cell["outputs"] == [] and cell["execution_count"] is None for cell in cells)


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
    outputs = [output for cell in notebook.cells for output in cell.get("outputs", [])]
    assert [output for output in outputs if output.get("output_type") == "error"] == []
    pictures = [output for output in outputs if "image/png" in output.get("data", {})]
    assert len(pictures) >= 3
