"""The reference of tetrastereo-sweep, made from the program itself.

The manual's build runs the program once on a small board with every output
switched on, in a scratch directory, and reads what the run wrote: the
columns of every CSV from the `columns` list of its metadata (the tables that
write them), the CSV headers beside them, the VTK files' fields and every
metadata member. The options, their groups and the notes of the help come
from the option table (`tetrastereo-sweep-documents reference`). So the
reference holds what a run writes now, and a column or option that gains no
unit or meaning is caught where it is made.

As a Sphinx extension it gives the directive `tetrastereo-reference WHAT`.
Run alone,

    python3 docs/_ext/tetrastereo_reference.py --build build/release --docs docs

it checks that every column that the run writes and every option of --help has
an entry with a unit and a meaning, and that every VTK field and metadata member
is described on its page; exit status 0 when all are, 1 otherwise.
"""

import argparse
import csv
import functools
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

# The board, steps and outputs of the run that the reference reads: small, with
# every file a run can write. A board of 8 positions a side is the smallest
# whose bulk holds the box that random planes and vertical sections sample.
RUN_OPTIONS = ["--board", "8,8,8", "--replicates", "2", "--para", "1,2", "--intensities", "0,0.5",
               "--output", "rows.csv", "--summary", "summary.csv",
               "--sections", "sections", "--section-planes", "x,y:2", "--vertical-sections", "z:1",
               "--length-unit", "um", "--vtk", "vtk", "--vtk-steps", "1", "--quiet"]
MERGE_OPTIONS = ["--summarize", "rows.csv", "--output", "merged.csv", "--quiet"]

# Every table of columns a run writes: (key, title, file in the run's directory).
TABLES = [
    ("rows", "Rows (`--output`)", "rows.csv"),
    ("summary", "Replicate summary (`--summary`)", "summary.csv"),
    ("merged", "Merged summary (`--summarize ... --output`)", "merged.csv"),
    ("sections", "Sections (`--sections DIR`: `sections.csv`)", "sections/sections.csv"),
    ("sections_summary", "Section summary (`sections_summary.csv`)",
     "sections/sections_summary.csv"),
    ("sections_replicates", "Sections over the replicates (`sections_replicates.csv`)",
     "sections/sections_replicates.csv"),
    ("profiles", "Profiles (`profiles.csv`)", "sections/profiles.csv"),
    ("grains", "Grain tables (`--vtk DIR`: `grains-R-I-P.csv`)", "vtk/grains-0-0-1.csv"),
]
VTK_STEP = "vtk/step-0-0-1.vtk"
# The pages that describe by hand what no table of the program describes.
METADATA_PAGE = "reference/metadata.md"
FILES_PAGE = "reference/files.md"


def build_directory():
    return pathlib.Path(os.environ.get("TETRASTEREO_BUILD", "build/release")).resolve()


def run(command, cwd):
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, command))}: status {result.returncode}\n"
                           f"{result.stdout}{result.stderr}")
    return result.stdout


def vtk_fields(path):
    """The field data and the cell scalars of a text VTK file, in file order."""
    fields, in_field = [], 0
    for line in path.read_text().splitlines():
        if line.startswith("FIELD "):
            in_field = int(line.split()[2])
        elif in_field and re.match(r"^[A-Za-z_]\w* 1 1 ", line):
            fields.append(("field data", line.split()[0]))
            in_field -= 1
        elif line.startswith("SCALARS "):
            fields.append(("cell scalar", line.split()[1]))
    return fields


@functools.lru_cache(maxsize=None)
def collect(build=None):
    """What the program says of itself and what one run of it wrote."""
    build = pathlib.Path(build).resolve() if build else build_directory()
    sweep = build / "tetrastereo-sweep"
    documents = build / "tetrastereo-sweep-documents"
    with tempfile.TemporaryDirectory(prefix="tetrastereo-reference-") as scratch:
        scratch = pathlib.Path(scratch)
        options = json.loads(run([documents, "reference"], scratch))
        help_text = run([sweep, "--help"], scratch)
        version = run([sweep, "--version"], scratch)
        run([sweep, *RUN_OPTIONS], scratch)
        run([sweep, *MERGE_OPTIONS], scratch)
        tables = {}
        for key, title, name in TABLES:
            with open(scratch / name, newline="") as data:
                header = next(csv.reader(data))
            metadata = json.loads((scratch / (name + ".json")).read_text())
            tables[key] = {"title": title, "file": name, "header": header, "metadata": metadata}
        return {"options": options, "help": help_text, "version": version,
                "tables": tables, "vtk": vtk_fields(scratch / VTK_STEP)}


def help_options(help_text):
    """The long names that --help lists."""
    return re.findall(r"^  (?:-\w, )?(--[\w-]+)", help_text, flags=re.MULTILINE)


def exit_statuses(notes):
    """(status, meaning) of the notes' "Exit status:" part."""
    statuses, inside = [], False
    for line in notes.splitlines():
        if line.startswith("Exit status:"):
            inside = True
        elif inside and re.match(r"^  \d+  ", line):
            status, text = line.strip().split(None, 1)
            statuses.append([status, text])
        elif inside and line.startswith("     ") and statuses:
            statuses[-1][1] += " " + line.strip()
        elif inside:
            break
    return statuses


def plain(text):
    """Text of the program as Markdown shows it as written: no emphasis, math,
    link or markup made of its characters."""
    return re.sub(r"([\\`*_\[\]<>$|])", r"\\\1", str(text)).replace("\n", " ")


def cell(text):
    return str(text).replace("\n", " ")


def code(text):
    return "`` " + text + " ``" if "`" in text else "`" + text + "`"


def markdown_table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(cell(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def json_type(value):
    return {dict: "object", list: "array", str: "string", bool: "boolean", int: "number",
            float: "number", type(None): "null"}[type(value)]


def render(what, data):
    """The Markdown of one part of the reference."""
    words = what.split()
    if words[0] == "options":
        groups = [g for g in data["options"]["groups"] if len(words) == 1 or g["title"] == words[1]]
        parts = []
        for group in groups:
            rows = [(code(o["names"]) + (" " + code(o["value"]) if o["value"] else ""),
                     plain(o["help"])) for o in group["options"]]
            parts.append(f"**{group['title']}**\n\n" + markdown_table(["option", "what it does [default]"], rows))
        return "\n\n".join(parts)
    if words[0] == "notes":
        notes = data["options"]["notes"].split("\nExit status:")[0].rstrip()
        return "```text\n" + notes + "\n```"
    if words[0] == "examples":
        return "\n".join(f"- {code(e['command'])}: {plain(e['what'])}"
                         for e in data["options"]["examples"])
    if words[0] == "exit-statuses":
        return markdown_table(["status", "meaning"],
                              [[s, plain(m)] for s, m in exit_statuses(data["options"]["notes"])])
    if words[0] == "columns":
        table = data["tables"][words[1]]
        columns = table["metadata"]["columns"]
        header = ["column", "kind", "unit", "meaning"] if "kind" in columns[0] else \
            ["column", "unit", "meaning"]
        rows = [[code(c["name"])] + ([c["kind"]] if "kind" in c else []) + [code(c["unit"]), plain(c["meaning"])]
                for c in columns]
        return f"{len(columns)} columns, in file order.\n\n" + markdown_table(header, rows)
    if words[0] == "metadata-members":
        rows = []
        for key, title, name in TABLES:
            metadata = data["tables"][key]["metadata"]
            rows.append([code(name.split("/")[-1]), code(metadata.get("content", "")),
                         ", ".join(code(k) for k in metadata)])
        return markdown_table(["file", "content", "members, in order"], rows)
    if words[0] == "version":
        return "```text\n" + data["version"].strip() + "\n```"
    raise ValueError(f"tetrastereo-reference: no part {what!r}")


def problems(data, docs):
    """What has no entry: columns, options, VTK fields and metadata members."""
    found = []
    for key, table in data["tables"].items():
        columns = table["metadata"].get("columns") or []
        names = [c["name"] for c in columns]
        if names != table["header"]:
            found.append(f"{table['file']}: the header {table['header']} is not the metadata's "
                         f"columns {names}")
        for c in columns:
            if not c.get("unit", "").strip() or not c.get("meaning", "").strip():
                found.append(f"{table['file']}: column {c['name']} has no unit or no meaning")
    listed = {o["long_name"]: o for g in data["options"]["groups"] for o in g["options"]}
    for name in help_options(data["help"]):
        if name not in listed:
            found.append(f"--help lists {name}, which the option table does not")
        elif not listed[name]["help"].strip():
            found.append(f"option {name} has no help")
    if not exit_statuses(data["options"]["notes"]):
        found.append("the notes of the help hold no exit statuses")
    files_page = (docs / FILES_PAGE).read_text()
    for kind, name in data["vtk"]:
        if not re.search(rf"^\| `{re.escape(name)}` \| {kind} \| \S", files_page, re.MULTILINE):
            found.append(f"{FILES_PAGE}: no row for the VTK {kind} {name}")
    metadata_page = (docs / METADATA_PAGE).read_text()
    for table in data["tables"].values():
        for member in table["metadata"]:
            if f"`{member}`" not in metadata_page:
                found.append(f"{METADATA_PAGE}: the member {member} of {table['file']}.json "
                             "is not described")
    return found


def setup(app):
    from docutils.parsers.rst import Directive
    from docutils import nodes
    from docutils.statemachine import StringList

    class ReferenceDirective(Directive):
        required_arguments = 1
        optional_arguments = 1
        has_content = False

        def run(self):
            text = render(" ".join(self.arguments), collect())
            container = nodes.container()
            self.state.nested_parse(StringList(text.splitlines()), 0, container)
            return container.children

    app.add_directive("tetrastereo-reference", ReferenceDirective)
    return {"parallel_read_safe": True, "parallel_write_safe": True}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=pathlib.Path, required=True)
    parser.add_argument("--docs", type=pathlib.Path, required=True)
    arguments = parser.parse_args()
    data = collect(str(arguments.build.resolve()))
    found = problems(data, arguments.docs)
    for problem in found:
        print("FAIL: " + problem)
    columns = sum(len(t["header"]) for t in data["tables"].values())
    print(f"{len(data['tables'])} tables of {columns} columns, "
          f"{len(help_options(data['help']))} options, {len(data['vtk'])} VTK fields: "
          f"{len(found)} without an entry")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
