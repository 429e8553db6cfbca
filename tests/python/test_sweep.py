"""tetrastereo.sweep and summary against the program's own files."""

import hashlib
import json
import os
import pickle
import subprocess
import sys

import numpy as np
import pytest

import tetrastereo
from conftest import (ROW_INTEGER_COLUMNS, assert_same_table, program_rows, read_table, run_program,
                      same_bits, usable_cpus)

pandas = pytest.importorskip("pandas")

# Keyword arguments and the program's command line of the same experiment.
# Both generators, every mode and scaling law, para as a list, a numpy array
# and a range; threads 1, a few, and all cores (the default of both).
CASES = {
    "defaults, one thread": (dict(threads=1), ["--threads", "1"]),
    "defaults, all cores": (dict(), []),
    "philox, mode 5, scaling 4, replicates": (
        dict(board=(5, 4, 3), mode=5, scaling=4, intensities=(0.0, 0.25), para="1:2:0.25",
             seed=7, replicates=2, rng="philox", threads=3),
        ["--board", "5,4,3", "--mode", "5", "--scaling", "4", "--intensities", "0,0.25",
         "--para", "1:2:0.25", "--seed", "7", "--replicates", "2", "--rng", "philox",
         "--threads", "3"]),
    "shear through zero, keeping sizes, a part of the replicates": (
        dict(board=(4, 4, 4), mode=4, scaling="none", intensities=[-0.3, 0.4],
             para=np.array([0.0, -0.5, 0.75]), seed=4294967295, replicates=3,
             replicate_range=(1, 3), threads=1),
        ["--board", "4,4,4", "--mode", "4", "--scaling", "none", "--intensities=-0.3,0.4",
         "--para=0,-0.5,0.75", "--seed", "4294967295", "--replicates", "3",
         "--replicate-range", "1:3", "--threads", "1"]),
    "plane strain, grain of no exact binary, philox on all cores": (
        dict(board=(6, 3, 5), grain=0.3, mode=1, scaling=2, intensities=(0.5,),
             para=range(1, 4), rng="philox"),
        ["--board", "6,3,5", "--grain", "0.3", "--mode", "1", "--scaling", "2",
         "--intensities", "0.5", "--para", "1,2,3", "--rng", "philox"]),
    "one aggregate along the path, philox, a part of the replicates": (
        dict(board=(5, 4, 6), scaling=4, intensities=(0.0, 0.5), para=[2, 1, 3], seed=3,
             replicates=4, replicate_range=(1, 4), rng="philox", threads=2, path=True),
        ["--board", "5,4,6", "--scaling", "4", "--intensities", "0,0.5", "--para", "2,1,3",
         "--seed", "3", "--replicates", "4", "--replicate-range", "1:4", "--rng", "philox",
         "--threads", "2", "--path"]),
    "stretch along x, a range without its replicates": (
        dict(board=(3, 3, 3), mode=2, scaling=3, para=[1.5, 2.5], replicate_range=(2, 4),
             threads=2),
        ["--board", "3,3,3", "--mode", "2", "--scaling", "3", "--para", "1.5,2.5",
         "--replicate-range", "2:4", "--threads", "2"]),
    "a Poisson-Voronoi tessellation, two replicates, plane strain": (
        dict(structure="voronoi", cells=800, mode=1, para=[1, 1.5, 2], replicates=2, threads=2),
        ["--structure", "voronoi", "--cells", "800", "--mode", "1", "--para", "1,1.5,2",
         "--replicates", "2", "--threads", "2"]),
    "a Laguerre tessellation in a free box, shear": (
        dict(structure="laguerre", radii="lognormal:1,0.3", cells=600, box="free", mode=4,
             para=[0, 0.5]),
        ["--structure", "laguerre", "--radii", "lognormal:1,0.3", "--cells", "600", "--box",
         "free", "--mode", "4", "--para", "0,0.5"]),
    "a Laguerre tessellation of the sequential packing": (
        dict(structure="laguerre", radii="lognormal:1,0.2", cells=800, packing="sequential",
             mode=1, para=[1, 2], threads=2),
        ["--structure", "laguerre", "--radii", "lognormal:1,0.2", "--cells", "800", "--packing",
         "sequential", "--mode", "1", "--para", "1,2", "--threads", "2"]),
}


@pytest.mark.parametrize("case", CASES)
def test_frame_is_the_programs_csv(case, tmp_path):
    keywords, command_line = CASES[case]
    assert_same_table(tetrastereo.sweep(**keywords), program_rows(tmp_path, *command_line))


def test_frame_columns_are_those_of_the_csv_header(tmp_path):
    rows = tetrastereo.sweep(para=[1, 2])
    status, output, _ = run_program("--para", "1,2", "--quiet")
    assert status == 0
    assert ",".join(rows.columns) == output.partition("\n")[0]
    for name in rows.columns:
        assert rows[name].dtype == (np.int64 if name in ROW_INTEGER_COLUMNS else np.float64), name


def test_summary_is_the_programs_summary_file(tmp_path):
    keywords = dict(board=(4, 3, 3), scaling=4, intensities=(0.0, 0.5), para="1:2:0.5",
                    replicates=3, rng="philox")
    summary_path = tmp_path / "summary.csv"
    status, _, errors = run_program(
        "--board", "4,3,3", "--scaling", "4", "--para", "1:2:0.5", "--replicates", "3",
        "--rng", "philox", "--quiet", "--output", str(tmp_path / "rows.csv"),
        "--summary", str(summary_path))
    assert status == 0, errors
    expected = read_table(summary_path, {"count"})
    rows = tetrastereo.sweep(**keywords)
    assert_same_table(tetrastereo.summary(rows), expected)
    # The parts of a run, in any order, summarise as the whole run does.
    parts = [tetrastereo.sweep(**keywords, replicate_range=(a, b)) for a, b in [(2, 3), (0, 2)]]
    assert_same_table(tetrastereo.summary(pandas.concat(parts)), expected)


def test_summary_of_one_replicate_has_no_deviation(tmp_path):
    rows = tetrastereo.sweep(para=[1, 2])
    summary = tetrastereo.summary(rows)
    assert list(summary["count"]) == [1, 1, 1, 1]
    assert summary["boundary_area_sd"].isna().all()
    assert same_bits(summary["boundary_area_mean"].to_numpy(), rows["boundary_area"].to_numpy())


def test_attrs_hold_the_resolved_options_and_the_columns():
    rows = tetrastereo.sweep(board="4,4,4", scaling="none", para="1:3:1", replicate_range=(1, 2),
                             threads=2)
    attrs = rows.attrs
    assert attrs["program"] == "tetrastereo-sweep"
    assert attrs["version"] == tetrastereo.__version__
    # The metadata a --output file of the same run carries.
    assert attrs["content"] == "rows"
    assert attrs["experiment"] == {
        "board": [4, 4, 4], "grain": 5.0, "mode": 3, "scaling": "none", "scaling_rule": "mean",
        "intensities": [0.0, 0.5], "para": [1.0, 2.0, 3.0], "seed": 1, "rng": "philox",
        "broken_grains": "stop", "path": True}
    assert attrs["replicates"] == 2
    assert attrs["replicate_range"] == [1, 2]
    assert attrs["replicates_held"] == [[1, 2]]
    assert attrs["threads"] == 2
    assert attrs["failure"] is None
    assert attrs["command_line"][0] == "tetrastereo-sweep"
    columns = {column["name"]: column for column in attrs["columns"]}
    assert list(columns) == list(rows.columns)
    assert columns["boundary_area"]["unit"] == "length^2"
    assert columns["replicate"]["kind"] == "position"
    assert columns["von_mises_strain"]["kind"] == "predicted"
    assert all(column["meaning"] for column in columns.values())
    json.dumps(attrs)


def test_path_deforms_one_aggregate_per_replicate_and_intensity():
    # Each step of the path is the step of a run of that para alone, which
    # deforms its one aggregate too; its identity step divides by itself.
    keywords = dict(board=(4, 4, 4), intensities=(0.0, 0.5), replicates=3, threads=1)
    path = tetrastereo.sweep(para=[2, 1, 3], path=True, **keywords)
    assert path.attrs["experiment"]["path"] is True
    for para in (2, 1, 3):
        alone = tetrastereo.sweep(para=[para], **keywords)
        assert_same_table(path[path["para"] == para].reset_index(drop=True), alone)
    identity = path[path["para"] == 1]
    for name in ("line_ratio", "boundary_ratio", "triple_line_ratio"):
        assert (identity[name] == 1.0).all(), name


def test_all_cores_when_threads_is_zero():
    assert tetrastereo.sweep(para=[1]).attrs["threads"] == usable_cpus()


def test_progress_bar_counts_the_steps(capsys):
    pytest.importorskip("tqdm")
    tetrastereo.sweep(para=[1, 2, 3], progress=True)
    assert "6/6" in capsys.readouterr().err


def test_without_pandas_a_dict_of_arrays(tmp_path):
    expected = program_rows(tmp_path, "--para", "1,2", "--replicates", "2")
    script = (
        "import sys, pickle\n"
        "sys.modules['pandas'] = None\n"
        "import tetrastereo\n"
        "rows = tetrastereo.sweep(para=[1, 2], replicates=2)\n"
        "pickle.dump((rows, tetrastereo.summary(rows)), sys.stdout.buffer)\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, check=True)
    rows, summary = pickle.loads(done.stdout)
    assert isinstance(rows, dict) and isinstance(summary, dict)
    assert_same_table(pandas.DataFrame(rows), expected)
    assert_same_table(pandas.DataFrame(summary), tetrastereo.summary(expected))


def with_value(rows, row, column, value):
    changed = rows.astype({column: np.float64}) if isinstance(value, float) else rows.copy()
    changed.loc[row, column] = value
    return changed


def swapped(rows, first, second):
    order = list(range(len(rows)))
    order[first], order[second] = order[second], order[first]
    return rows.iloc[order]


ONE = dict(para=[1, 2])            # one replicate of 4 steps
TWO = dict(para=[1, 2], replicates=2)

# Rows that --summarize refuses as a part, and summary()'s message for them.
REFUSED_ROWS = {
    "the same rows twice": (ONE, lambda r: pandas.concat([r, r]),
                            "replicate 0 at intensity 0, para 1 appears twice"),
    "a replicate's rows twice": (
        TWO, lambda r: pandas.concat([r, r[r["replicate"] == 1]]),
        "replicate 1 has intensity 0, para 1 where the first replicate has no further step"),
    "intensity not a number": (ONE, lambda r: with_value(r, 3, "intensity", float("nan")),
                               "row 3: expected an intensity within -1 and 1"),
    "intensity beyond 1": (ONE, lambda r: with_value(r, 1, "intensity", 1.5),
                           "row 1: expected an intensity within -1 and 1"),
    "infinite para": (ONE, lambda r: with_value(r, 2, "para", float("inf")),
                      "row 2: expected a finite para"),
    "para not a number": (ONE, lambda r: with_value(r, 2, "para", float("nan")),
                          "row 2: expected a finite para"),
    "negative replicate": (ONE, lambda r: with_value(r, 0, "replicate", -1),
                           "row 0: expected a replicate number, a whole number from 0 to "
                           "2147483647"),
    "replicate of a fraction": (ONE, lambda r: with_value(r, 0, "replicate", 0.5),
                                "row 0: expected a replicate number, a whole number from 0 to "
                                "2147483647"),
    "a step missing": (TWO, lambda r: r.drop(index=7),
                       "replicate 1 ends after 3 of the 4 steps of a replicate"),
    "steps in another order": (TWO, lambda r: swapped(r, 4, 5),
                               "replicate 1 has intensity 0, para 2 where the first replicate "
                               "has intensity 0, para 1"),
    "no rows": (ONE, lambda r: r.iloc[:0], "no rows to summarise"),
}


@pytest.mark.parametrize("case", REFUSED_ROWS)
def test_summary_refuses_what_summarize_refuses(case, tmp_path):
    keywords, change, message = REFUSED_ROWS[case]
    rows = change(tetrastereo.sweep(**keywords))
    part = tmp_path / "part.csv"
    rows.to_csv(part, index=False, na_rep="nan")
    status, output, errors = run_program("--summarize", str(part))
    assert status == 2 and output == "", errors
    with pytest.raises(ValueError) as raised:
        tetrastereo.summary(rows)
    assert str(raised.value) == message


def test_summary_names_a_missing_column():
    rows = tetrastereo.sweep(para=[1]).drop(columns="boundary_area")
    with pytest.raises(ValueError, match="rows: no column 'boundary_area' of the row CSV"):
        tetrastereo.summary(rows)


def test_summary_warns_of_replicates_between_others_missing(tmp_path):
    rows = tetrastereo.sweep(para=[1, 2], replicates=4)
    parts = [rows[rows["replicate"] == 0], rows[rows["replicate"] == 3]]
    names = []
    for n, part in enumerate(parts):
        names.append(str(tmp_path / f"part{n}.csv"))
        part.to_csv(names[-1], index=False, na_rep="nan")
    summary_path = tmp_path / "summary.csv"
    status, _, errors = run_program("--summarize", *names, "--output", str(summary_path))
    assert status == 0
    assert "warning: --summarize: replicates 1 to 2 are in no part" in errors
    with pytest.warns(UserWarning, match="replicates 1 to 2 are in no row"):
        merged = tetrastereo.summary(pandas.concat(parts))
    assert_same_table(merged, read_table(summary_path, {"count"}))


# sweep() writes the folders of vtk and sections as the program does: the
# same files, byte for byte but the metadata's run (its command line and
# times), and returns their table and paths beside the rows.
def test_sections_and_vtk_are_the_programs_files(tmp_path):
    options = dict(board=(8, 8, 8), para=[1, 2], intensities=[0.3], section_planes="z,x:2",
                   vtk_steps="2")
    results = tetrastereo.sweep(**options, sections=tmp_path / "s", vtk=str(tmp_path / "v"))
    (tmp_path / "program").mkdir()
    status, _, errors = run_program("--board", "8,8,8", "--para", "1,2", "--intensities", "0.3",
                                    "--section-planes", "z,x:2", "--vtk-steps", "2",
                                    "--sections", "s", "--vtk", "v", "--quiet",
                                    cwd=tmp_path / "program")
    assert status == 0, errors
    assert isinstance(results, tetrastereo.SweepResults)
    assert_same_table(results.rows, tetrastereo.sweep(**options))
    for folder in ("s", "v"):
        names = sorted(os.listdir(tmp_path / folder))
        assert names == sorted(os.listdir(tmp_path / "program" / folder))
        for name in names:
            if name.endswith(".json"):
                continue
            assert (tmp_path / folder / name).read_bytes() == \
                (tmp_path / "program" / folder / name).read_bytes(), name
    assert results.vtk == sorted(str(tmp_path / "v" / name) for name in os.listdir(tmp_path / "v"))
    lines = (tmp_path / "s" / "sections.csv").read_text().splitlines()
    assert list(results.sections.columns) == lines[0].split(",")
    assert len(results.sections) == len(lines) - 1 == 2 * 3
    assert results.sections.attrs["files"] == sorted(
        str(tmp_path / "s" / name) for name in os.listdir(tmp_path / "s"))


def test_a_folder_the_program_refuses_is_refused_before_the_run(tmp_path):
    (tmp_path / "taken").write_text("a file\n")
    with pytest.raises(ValueError, match="--sections"):
        tetrastereo.sweep(para=[1], board=(6, 6, 6), sections=tmp_path / "taken")
    assert (tmp_path / "taken").read_text() == "a file\n"


# path=False, as a call of an earlier version wrote it, draws a new aggregate
# at every para as it did then; the default is one aggregate along the path.
def test_path_false_is_the_redraw():
    redrawn = tetrastereo.sweep(para=[1, 2], path=False)
    assert_same_table(redrawn, tetrastereo.sweep(para=[1, 2], redraw_each_para=True))
    assert redrawn.attrs["experiment"]["path"] is False
    assert tetrastereo.sweep(para=[1, 2]).attrs["experiment"]["path"] is True


def test_a_tessellation_of_own_seeds_names_its_file_in_the_metadata(tmp_path):
    seeds = tmp_path / "seeds.txt"
    rng = np.random.default_rng(5)
    seeds.write_text("".join(f"{x!r} {y!r} {z!r}\n" for x, y, z in rng.random((600, 3))))
    rows = tetrastereo.sweep(structure="voronoi", seeds=seeds, para=[1, 2])
    assert list(rows["cells"]) == [600, 600]
    assert rows["cells"].dtype == np.int64
    experiment = rows.attrs["experiment"]
    assert experiment["structure"] == "voronoi"
    assert experiment["seeds"]["count"] == 600
    assert experiment["seeds"]["sha256"] == hashlib.sha256(seeds.read_bytes()).hexdigest()
    assert np.isnan(rows["crease_length"]).all() and np.isnan(rows["ideal_line_ratio"]).all()
