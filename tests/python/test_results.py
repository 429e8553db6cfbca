"""tetrastereo.read_results: the program's files read back into the frames
that sweep() and summary() give, bit for bit, and the pairs it refuses."""

import hashlib
import json
import os
import socket

import pytest

import tetrastereo
from conftest import assert_same_table, run_program, run_python

pandas = pytest.importorskip("pandas")

# Keyword arguments and the program's command line of the same experiment:
# negative and signed-zero values (a shear through zero), a part of the
# replicates, a grain of no exact binary, both generators.
CASES = {
    "defaults": (dict(threads=1), ["--threads", "1"]),
    "shear through zero, a part of the replicates": (
        dict(board=(4, 4, 4), mode=4, scaling="none", intensities=[-0.3, 0.4],
             para=[0.0, -0.5, 0.75], replicates=3, replicate_range=(1, 3)),
        ["--board", "4,4,4", "--mode", "4", "--scaling", "none", "--intensities=-0.3,0.4",
         "--para=0,-0.5,0.75", "--replicates", "3", "--replicate-range", "1:3"]),
    "philox, mode 5, a grain of no exact binary": (
        dict(board=(5, 4, 3), grain=0.3, mode=5, scaling=4, para="1:2:0.25", seed=7,
             replicates=2, rng="philox"),
        ["--board", "5,4,3", "--grain", "0.3", "--mode", "5", "--scaling", "4", "--para",
         "1:2:0.25", "--seed", "7", "--replicates", "2", "--rng", "philox"]),
    "a Poisson-Voronoi tessellation in a free box": (
        dict(structure="voronoi", cells=700, box="free", mode=1, para=[1, 2], replicates=3),
        ["--structure", "voronoi", "--cells", "700", "--box", "free", "--mode", "1", "--para",
         "1,2", "--replicates", "3"]),
    "a Laguerre tessellation": (
        dict(structure="laguerre", radii="lognormal:0.5,0.1", cells=800, mode=4, para=[0, 1]),
        ["--structure", "laguerre", "--radii", "lognormal:0.5,0.1", "--cells", "800", "--mode",
         "4", "--para", "0,1"]),
}

# What differs between two runs of one experiment.
# What a file records of itself or of its own run, not of the experiment.
OF_THE_RUN = {"command_line", "started", "ended", "bytes", "sha256"}


def run_to_files(tmp_path, command_line, expected_status=0):
    rows, summary = tmp_path / "rows.csv", tmp_path / "summary.csv"
    status, _, errors = run_program(*command_line, "--quiet", "--output", str(rows),
                                    "--summary", str(summary))
    assert status == expected_status, errors
    return rows, summary


def assert_same_metadata(read, given):
    assert {k: v for k, v in read.items() if k not in OF_THE_RUN} == \
        {k: v for k, v in given.items() if k not in OF_THE_RUN}


@pytest.mark.parametrize("case", CASES)
def test_read_results_is_sweep_and_summary_bit_for_bit(case, tmp_path):
    keywords, command_line = CASES[case]
    rows_path, summary_path = run_to_files(tmp_path, command_line)
    rows = tetrastereo.sweep(**keywords)
    read_rows = tetrastereo.read_results(rows_path)
    assert_same_table(read_rows, rows)
    assert read_rows.index.equals(rows.index)
    assert read_rows.attrs == json.loads(rows_path.with_name("rows.csv.json").read_text())
    assert_same_metadata(read_rows.attrs, rows.attrs)
    read_summary = tetrastereo.read_results(summary_path)
    assert_same_table(read_summary, tetrastereo.summary(rows))
    assert read_summary.attrs["content"] == "summary"


def test_the_rows_of_a_failed_run_read_back(tmp_path):
    keywords = dict(board=(2, 2, 2), intensities=(0.8,), para="1:3:1", replicates=20, seed=109,
                    rng="lcg15", redraw_each_para=True)
    rows_path, _ = run_to_files(tmp_path, ["--board", "2,2,2", "--intensities", "0.8",
                                           "--para", "1:3:1", "--replicates", "20", "--seed",
                                           "109", "--rng", "lcg15", "--redraw-each-para"], 1)
    with pytest.raises(tetrastereo.ExperimentError) as raised:
        tetrastereo.sweep(**keywords)
    read = tetrastereo.read_results(rows_path)
    # The file holds the replicates completed before the failure.
    rows = raised.value.rows
    [[_, end]] = rows.attrs["replicates_held"]
    assert_same_table(read, rows[rows["replicate"] < end])
    assert_same_metadata(read.attrs, rows.attrs)
    assert read.attrs["failure"]["message"] == ("found a broken grain: grain 0 at (0, 0, 0): its "
                                                "surface crosses itself")


def test_a_merged_summary_reads_as_the_summary_of_its_parts(tmp_path):
    command_line = ["--para", "1,2", "--replicates", "3", "--quiet"]
    names = []
    for replicates in ("0:2", "2:3"):
        names.append(str(tmp_path / f"part-{replicates[0]}.csv"))
        status, _, errors = run_program(*command_line, "--replicate-range", replicates,
                                        "--output", names[-1])
        assert status == 0, errors
    merged = tmp_path / "merged.csv"
    status, _, errors = run_program("--summarize", *names, "--output", str(merged))
    assert status == 0, errors
    parts = [tetrastereo.read_results(name) for name in names]
    read = tetrastereo.read_results(merged)
    assert_same_table(read, tetrastereo.summary(pandas.concat(parts)))
    assert_same_table(read, tetrastereo.summary(tetrastereo.sweep(para=[1, 2], replicates=3)))
    assert [part["file"] for part in read.attrs["parts"]] == names


def test_metadata_elsewhere_is_named(tmp_path):
    rows_path, metadata_path = tmp_path / "rows.csv", tmp_path / "described.json"
    status, _, errors = run_program("--para", "1,2", "--quiet", "--output", str(rows_path),
                                    "--metadata", str(metadata_path))
    assert status == 0, errors
    read = tetrastereo.read_results(rows_path, metadata=metadata_path)
    assert_same_table(read, tetrastereo.sweep(para=[1, 2]))
    assert read.attrs["content"] == "rows"
    with pytest.raises(FileNotFoundError):
        tetrastereo.read_results(rows_path, metadata=tmp_path / "missing.json")


def test_a_file_without_metadata_is_read_with_a_warning(tmp_path):
    rows_path, _ = run_to_files(tmp_path, ["--para", "1,2"])
    os.remove(str(rows_path) + ".json")
    with pytest.warns(UserWarning, match="no metadata"):
        read = tetrastereo.read_results(rows_path)
    assert_same_table(read, tetrastereo.sweep(para=[1, 2]))
    assert read.attrs == {}


def sidecar_changed(change):
    """A change of the rows' metadata, as a function of the pair's paths."""
    def apply(rows_path, sidecar):
        metadata = json.loads(sidecar.read_text())
        change(metadata, rows_path.read_bytes())
        sidecar.write_text(json.dumps(metadata))
    return apply


def record_pair(metadata, data, size=None, checksum=None):
    metadata["bytes"] = len(data) if size is None else size
    metadata["sha256"] = hashlib.sha256(data).hexdigest() if checksum is None else checksum


def test_extra_fields_and_a_matching_size_and_checksum_are_taken(tmp_path):
    rows_path, _ = run_to_files(tmp_path, ["--para", "1,2"])
    sidecar = rows_path.with_name("rows.csv.json")

    def change(metadata, data):
        record_pair(metadata, data)
        metadata["written_by_a_later_version"] = {"anything": [1, 2]}
    sidecar_changed(change)(rows_path, sidecar)
    read = tetrastereo.read_results(rows_path)
    assert_same_table(read, tetrastereo.sweep(para=[1, 2]))
    assert read.attrs["bytes"] == rows_path.stat().st_size


def replace_text(path, text):
    path.unlink()
    path.write_text(text)


def rows_changed(change):
    """A change of the rows' second line (the first row), its metadata then
    recording the new size and checksum, as a function of the pair's paths."""
    def apply(rows_path, sidecar):
        lines = rows_path.read_bytes().split(b"\n")
        lines[1] = change(lines[1])
        rows_path.write_bytes(b"\n".join(lines))
        sidecar_changed(record_pair)(rows_path, sidecar)
    return apply


def socket_in_place(path):
    path.unlink()
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(str(path))
    listener.close()


# Changes of a good pair (rows.csv, rows.csv.json) and read_results' refusal.
REFUSED_PAIRS = {
    "metadata a directory": (lambda r, s: (s.unlink(), s.mkdir()),
                             "rows.csv.json: expected a regular file"),
    "rows a directory": (lambda r, s: (r.unlink(), r.mkdir()), "rows.csv: expected a regular file"),
    "metadata not JSON": (lambda r, s: replace_text(s, "{"), "rows.csv.json: expected JSON: "),
    "a key twice": (lambda r, s: replace_text(s, s.read_text()[:-2] + ', "content": "rows"}\n'),
                    "rows.csv.json: expected JSON: the key 'content' appears twice"),
    "another program's metadata": (
        sidecar_changed(lambda m, d: m.update(program="other")),
        "rows.csv.json: expected the metadata of a file of tetrastereo-sweep"),
    "the report's metadata": (
        sidecar_changed(lambda m, d: m.update(content="report", columns=None)),
        "rows.csv.json: describes the report's console lines, which are not a table"),
    "no columns recorded": (
        sidecar_changed(lambda m, d: m.pop("columns")),
        "rows.csv.json: expected the metadata of a row or summary CSV of tetrastereo-sweep"),
    "a column more than recorded": (
        sidecar_changed(lambda m, d: m["columns"].pop()),
        "rows.csv: its header is not the columns that rows.csv.json records"),
    # Metadata of an earlier version, which records no size: the text itself shows the cut.
    "cut short": (lambda r, s: (r.write_bytes(r.read_bytes()[:-1]),
                                sidecar_changed(lambda m, d: (m.pop("bytes"), m.pop("sha256")))(r, s)),
                  "rows.csv: cut short: the last line has no line end"),
    "cut short, its size recorded": (lambda r, s: r.write_bytes(r.read_bytes()[:-1]),
                                     "rows.csv: {less} bytes, but rows.csv.json records {size}"),
    "another size recorded": (
        sidecar_changed(lambda m, d: record_pair(m, d, size=len(d) + 1)),
        "rows.csv: {size} bytes, but rows.csv.json records {more}: not the pair one run "
        "committed"),
    # Issue: a NUL read as NaN, and the parsers' and the system's own errors
    # (RecursionError, OverflowError, OSError) came out where ValueError is
    # documented.
    "a NUL in a field": (rows_changed(lambda line: line.replace(b",", b"\0,", 1)),
                         "rows.csv:2: expected numbers, not a NUL byte"),
    "a replicate beyond 64 bits": (rows_changed(lambda line: b"99999999999999999999" + line[1:]),
                                   "rows.csv: expected a number in each field that fits its "
                                   "column"),
    "metadata nested too deeply": (lambda r, s: replace_text(s, "[" * 100000 + "]" * 100000),
                                   "rows.csv.json: expected JSON: maximum recursion depth"),
    "metadata a loop of links": (lambda r, s: (s.unlink(), os.symlink(s.name, s)),
                                 "rows.csv.json: expected a readable regular file (Too many levels "
                                 "of symbolic links)"),
    "metadata a socket": (lambda r, s: socket_in_place(s),
                          "rows.csv.json: expected a readable regular file (No such device or "
                          "address)"),
    "rows a socket": (lambda r, s: socket_in_place(r),
                      "rows.csv: expected a readable regular file (No such device or address)"),
    "another checksum recorded": (
        sidecar_changed(lambda m, d: record_pair(m, d, checksum="0" * 64)),
        "rows.csv: its SHA-256 is not the one rows.csv.json records: not the pair one run "
        "committed"),
}


@pytest.mark.parametrize("case", REFUSED_PAIRS)
def test_read_results_refuses(case, tmp_path, monkeypatch):
    change, message = REFUSED_PAIRS[case]
    run_to_files(tmp_path, ["--para", "1,2"])
    monkeypatch.chdir(tmp_path)
    rows, sidecar = tmp_path / "rows.csv", tmp_path / "rows.csv.json"
    size = rows.stat().st_size
    change(rows, sidecar)
    with pytest.raises(ValueError) as raised:
        tetrastereo.read_results("rows.csv")
    assert str(raised.value).startswith(message.format(size=size, more=size + 1, less=size - 1))


# A FIFO in place of either file is refused without waiting for a writer:
# in a child interpreter, so that a wait fails the case by its timeout.
@pytest.mark.parametrize("fifo", ["rows.csv", "rows.csv.json"])
def test_a_fifo_is_refused_without_blocking(fifo, tmp_path):
    run_to_files(tmp_path, ["--para", "1,2"])
    (tmp_path / fifo).unlink()
    os.mkfifo(tmp_path / fifo)
    status, output, errors = run_python(
        "import tetrastereo\n"
        "try:\n"
        f"    tetrastereo.read_results({str(tmp_path / 'rows.csv')!r})\n"
        "except ValueError as error:\n"
        "    print(error)\n", timeout=60)
    assert status == 0, errors
    assert output == f"{tmp_path / fifo}: expected a regular file\n"


def test_without_pandas_a_dict_of_arrays(tmp_path):
    rows_path, summary_path = run_to_files(tmp_path, ["--para", "1,2", "--replicates", "2"])
    status, output, errors = run_python(
        "import sys\n"
        "sys.modules['pandas'] = None\n"
        "import tetrastereo\n"
        f"rows = tetrastereo.read_results({str(rows_path)!r})\n"
        f"summary = tetrastereo.read_results({str(summary_path)!r})\n"
        "print(type(rows).__name__, rows['replicate'].dtype, type(summary).__name__, "
        "summary['count'].dtype, list(summary['count']))\n")
    assert status == 0, errors
    assert output == "dict int64 dict int64 [2, 2, 2, 2]\n"

