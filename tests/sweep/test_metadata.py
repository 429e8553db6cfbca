"""The metadata beside the sweep's files, read back with Python's own JSON reader.

    TETRASTEREO_SWEEP=path/to/tetrastereo-sweep python3 -m pytest tests/sweep/test_metadata.py
"""

import csv
import hashlib
import datetime
import json
import os
import subprocess

import pytest

SWEEP = os.environ.get("TETRASTEREO_SWEEP", "")


def run(arguments, directory, status=0):
    result = subprocess.run([SWEEP, "--quiet", *arguments], cwd=directory, capture_output=True,
                            timeout=300)
    assert result.returncode == status, result.stderr
    return result


def metadata(path):
    with open(path, encoding="utf-8") as stream:
        return json.load(stream)


def header(path):
    with open(path, newline="") as stream:
        return next(csv.reader(stream))


def lcg15_state(seed, draws):
    """The 15-bit generator's state after `draws` draws, one at a time."""
    state = seed
    for _ in range(draws):
        state = (state * 214013 + 2531011) % 2**32
    return state


@pytest.fixture
def directory(tmp_path):
    if not SWEEP:
        pytest.skip("TETRASTEREO_SWEEP names no program")
    return tmp_path


def test_every_option_appears_with_its_value(directory):
    arguments = ["--board", "3,2,4", "--grain", "2.5", "--mode", "2", "--scaling", "none",
                 "--intensities", "0,0.25", "--para", "1,1.5", "--seed", "7", "--rng", "philox",
                 "--replicates", "5", "--replicate-range", "1:3", "--threads", "2",
                 "--output", "rows.csv", "--summary", "summary.csv"]
    result = run(arguments, directory)
    assert result.stdout == b""
    for name, content in (("rows.csv", "rows"), ("summary.csv", "summary")):
        data = metadata(directory / (name + ".json"))
        assert data["program"] == "tetrastereo-sweep"
        assert data["content"] == content
        assert data["command_line"][1:] == ["--quiet", *arguments]
        assert data["experiment"] == {
            "board": [3, 2, 4], "grain": 2.5, "mode": 2, "scaling": "none", "scaling_rule": "mean",
            "intensities": [0, 0.25], "para": [1, 1.5], "seed": 7, "rng": "philox",
                "broken_grains": "stop", "path": True}
        # The options left at their defaults: one aggregate along the path among them.
        assert data["defaults"] == ["--scaling-rule", "--format", "--broken-grains", "--path"]
        assert data["replicates"] == 5
        assert data["replicate_range"] == [1, 3]
        assert data["replicates_held"] == [[1, 3]]
        assert data["threads"] == 2
        assert data["failure"] is None
        assert data["random_start"]["generator"] == "philox"
        assert data["random_start"]["seed"] == 7
        assert "lcg15_state" not in data["random_start"]
        columns = data["columns"]
        assert [column["name"] for column in columns] == header(directory / name)
        for column in columns:
            assert column["unit"] and column["meaning"] and column["kind"]
        started = datetime.datetime.strptime(data["started"], "%Y-%m-%dT%H:%M:%SZ")
        assert datetime.datetime.strptime(data["ended"], "%Y-%m-%dT%H:%M:%SZ") >= started
    version = run(["--version"], directory).stdout.decode().strip()
    data = metadata(directory / "rows.csv.json")
    assert version.startswith("tetrastereo-sweep " + data["version"])
    if data["revision"] is not None:
        assert version.endswith(", source revision " + data["revision"])
    kinds = {column["name"]: column["kind"] for column in metadata(directory / "summary.csv.json")["columns"]}
    assert (kinds["count"], kinds["line_ratio_mean"], kinds["line_ratio_sd"]) == ("count", "mean", "sd")


# The default board of 3 × 2 × 2 positions has 4 × 3 × 3 cells of 12 lattice
# points and three grains: each step draws three deviates per point and one
# per grain, 3 × 432 + 3.
def test_the_generator_position_at_the_first_replicate(directory):
    steps_per_replicate = 2
    draws_per_replicate = (3 * 432 + 3) * steps_per_replicate
    for first in (0, 2):
        run(["--para", "1,2", "--intensities", "0.5", "--seed", "11", "--rng", "lcg15",
             "--redraw-each-para", "--replicates", "4",
             "--replicate-range", f"{first}:4", "--output", f"from-{first}.csv"], directory)
        start = metadata(directory / f"from-{first}.csv.json")["random_start"]
        draws = first * draws_per_replicate
        assert start == {"generator": "lcg15", "seed": 11, "draws_before": draws,
                         "lcg15_state": lcg15_state(11, draws)}


def test_the_command_line_keeps_any_bytes(directory):
    name = b"rows \x01\xff\xc3\xa9\n.csv"
    result = subprocess.run([SWEEP, "--quiet", "--para", "1", "--intensities", "0",
                             "--output", name], cwd=directory, capture_output=True)
    assert result.returncode == 0, result.stderr
    with open(directory / os.fsdecode(name + b".json"), "rb") as stream:
        text = stream.read()
    assert b"\n.csv" not in text and b"\x01" not in text
    assert json.loads(text.decode("utf-8"))["command_line"][-1] == "rows \x01\ufffd\xe9\n.csv"


def test_standard_output_gets_metadata_only_when_asked(directory):
    run(["--para", "1", "--intensities", "0"], directory)
    assert os.listdir(directory) == []
    run(["--para", "1", "--intensities", "0", "--format", "report", "--metadata", "run.json"],
        directory)
    data = metadata(directory / "run.json")
    assert data["content"] == "report" and data["columns"] is None


def test_a_failed_run_says_which_replicates_its_files_hold(directory):
    failing = ["--board", "2,2,2", "--intensities", "0.5,1", "--scaling", "1", "--seed", "7",
               "--para", "1", "--rng", "lcg15", "--redraw-each-para", "--replicates", "30",
               "--output", "rows.csv", "--summary", "s.csv"]
    stderr = run(failing, directory, status=1).stderr.decode()
    failed = int(stderr.split("replicate ")[1].split(",")[0])
    for name in ("rows.csv.json", "s.csv.json"):
        data = metadata(directory / name)
        assert data["replicates_held"] == [[0, failed]]
        assert data["failure"] == {"replicate": failed, "intensity": 1, "para": 1,
                                   "message": "found a broken grain: grain 0 at (0, 0, 0): its "
                                              "surface crosses itself", "status": 1}


def test_a_merged_summary_names_its_parts(directory):
    shape = ["--para", "1,2", "--replicates", "4"]
    run([*shape, "--replicate-range", "0:2", "--output", "a.csv"], directory)
    run([*shape, "--replicate-range", "2:4", "--output", "b.csv", "--threads", "3"], directory)
    run(["--summarize", "b.csv", "a.csv", "--output", "merged.csv"], directory)
    data = metadata(directory / "merged.csv.json")
    assert data["content"] == "summary"
    assert data["experiment"] == metadata(directory / "a.csv.json")["experiment"]
    assert [part["file"] for part in data["parts"]] == ["a.csv", "b.csv"]
    assert data["replicates_held"] == [[0, 4]]
    assert [column["name"] for column in data["columns"]] == header(directory / "merged.csv")


def digest_of(path):
    with open(path, "rb") as stream:
        data = stream.read()
    return len(data), hashlib.sha256(data).hexdigest()


def test_every_metadata_file_records_the_length_and_checksum_of_its_file(directory):
    run(["--para", "1,2", "--replicates", "2", "--output", "rows.csv", "--summary", "s.csv",
         "--vtk", "pictures", "--vtk-steps", "2", "--sections", "cuts", "--section-steps", "1"],
        directory)
    run(["--summarize", "rows.csv", "--output", "merged.csv"], directory)
    files = ["rows.csv", "s.csv", "merged.csv", "cuts/sections.csv", "cuts/sections_summary.csv",
             "cuts/profiles.csv",
             *[f"pictures/grains-{r}-{i}-2.csv" for r in (0, 1) for i in ("0", "0.5")]]
    for name in files:
        data = metadata(directory / (name + ".json"))
        assert (data["bytes"], data["sha256"]) == digest_of(directory / name), name
        # The length and checksum come last, after what the file was before.
        assert list(data)[-2:] == ["bytes", "sha256"], name


def test_the_families_of_planes_and_the_unit_are_recorded(directory):
    run(["--board", "10,10,10", "--mode", "2", "--para", "1", "--intensities", "0,0.3",
         "--scaling", "none", "--sections", "families", "--section-planes", "y,z:3",
         "--vertical-sections", "x:2", "--counting-frame", "4,3", "--length-unit", "nm",
         "--section-pictures", "none"], directory)
    sections = metadata(directory / "families/sections.csv.json")
    assert sections["length_unit"] == "nm"
    assert sections["random_planes"] == [{"axis": "z", "planes": 3, "u_axis": "x", "v_axis": "y"}]
    assert sections["vertical_sections"] == [{"axis": "x", "planes": 2}]
    assert sections["counting_frame"] == {"width": 4, "height": 3}
    # The box inside the bulk of a 10³ board without scaling, at each intensity.
    assert sections["sampling_box"] == [
        {"intensity": 0, "low": [7.5, 7.5, 7.5], "high": [20, 20, 20]},
        {"intensity": 0.3, "low": [7.6875] * 3, "high": [19.8125] * 3}]
    # The frames' sizes and the planes' normals are in the rows the profile
    # table's key joins it to.
    rows = [row for row in csv.DictReader(open(directory / "families/sections.csv"))
            if row["family"] == "vertical" and row["intensity"] == "0.3" and row["plane"] == "1"]
    assert len(rows) == 1 and rows[0]["v_axis"] == "x" and float(rows[0]["normal_x"]) == 0
    assert (rows[0]["window_width"], rows[0]["window_height"]) == ("4", "3")
    profiles = metadata(directory / "families/profiles.csv.json")
    assert profiles["section_key"] == ["replicate", "intensity", "para", "family", "axis", "plane"]
    keyed = [row for row in csv.DictReader(open(directory / "families/profiles.csv"))
             if (row["family"], row["axis"], row["intensity"], row["plane"]) ==
             ("vertical", "x", "0.3", "1")]
    assert keyed and [int(row["profile"]) for row in keyed] == list(range(len(keyed)))


def test_the_sections_and_grain_tables_say_what_their_columns_are(directory):
    run(["--board", "8,8,8", "--mode", "2", "--para", "1,1.5", "--intensities", "0.5",
         "--sections", "cuts",
         "--section-planes", "x,z=12", "--test-line-spacing", "0.5", "--vtk", "pictures",
         "--vtk-steps", "1.5"], directory)
    sections = metadata(directory / "cuts/sections.csv.json")
    assert sections["content"] == "sections"
    assert sections["experiment"]["mode"] == sections["mode"] == 2
    assert sections["deformation_axis"] == "x"
    assert sections["unit_of_length"].startswith("the unit of --grain")
    assert sections["planes"] == [
        {"axis": "x", "position": None, "u_axis": "y", "v_axis": "z"},
        {"axis": "z", "position": 12, "u_axis": "x", "v_axis": "y"}]
    assert sections["steps"] is None and sections["test_line_spacing"] == 0.5
    assert sections["random_planes"] == [] and sections["vertical_sections"] == []
    assert sections["length_unit"] is None and sections["sampling_box"] is None
    assert sections["counting_frame"] == {"fraction": 0.5}
    assert [c["name"] for c in sections["columns"]] == header(directory / "cuts/sections.csv")
    units = {c["name"]: c["unit"] for c in sections["columns"]}
    assert (units["la"], units["pa"], units["window_area"], units["profiles"]) == (
        "1/length", "1/length^2", "length^2", "1")

    summary = metadata(directory / "cuts/sections_summary.csv.json")
    assert summary["content"] == "sections_summary"
    assert [c["name"] for c in summary["columns"]] == header(
        directory / "cuts/sections_summary.csv")
    profiles = metadata(directory / "cuts/profiles.csv.json")
    assert profiles["content"] == "profiles"
    assert [c["name"] for c in profiles["columns"]] == header(directory / "cuts/profiles.csv")

    grains = metadata(directory / "pictures/grains-0-0.5-1.5.csv.json")
    assert grains["content"] == "grains"
    assert grains["step"] == {"replicate": 0, "intensity": 0.5, "para": 1.5}
    assert grains["picture"] == "step-0-0.5-1.5.vtk"
    assert [c["name"] for c in grains["columns"]] == header(
        directory / "pictures/grains-0-0.5-1.5.csv")
    assert {c["name"]: c["unit"] for c in grains["columns"]}["surface_area"] == "length^2"
