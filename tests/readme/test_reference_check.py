"""The manual's reference check (docs/_ext/tetrastereo_reference.py) finds each
kind of missing entry: one real run of the build under test, then each case
takes one entry away from what that run wrote and the check must name it.

    TETRASTEREO_BUILD=build/release python3 -m pytest tests/readme/test_reference_check.py
"""

import copy
import os
import pathlib
import sys

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
DOCS = SOURCE / "docs"
sys.path.insert(0, str(DOCS / "_ext"))
import tetrastereo_reference as reference  # noqa: E402


@pytest.fixture(scope="module")
def data():
    return reference.collect(os.environ.get("TETRASTEREO_BUILD", str(SOURCE / "build/release")))


def blank_meaning(data):
    data["tables"]["summary"]["metadata"]["columns"][5]["meaning"] = " "
    return "summary.csv: column " + data["tables"]["summary"]["header"][5]


def blank_unit(data):
    data["tables"]["profiles"]["metadata"]["columns"][-1]["unit"] = ""
    return "profiles.csv: column " + data["tables"]["profiles"]["header"][-1]


def column_outside_the_metadata(data):
    data["tables"]["grains"]["header"].append("extra")
    return "grains-0-0-1.csv: the header"


def option_outside_the_table(data):
    data["help"] += "  --hidden-switch          not in the table\n"
    return "--help lists --hidden-switch"


def option_without_help(data):
    data["options"]["groups"][0]["options"][0]["help"] = ""
    return "option --board has no help"


def vtk_field_undescribed(data):
    data["vtk"].append(("cell scalar", "curvature"))
    return "no row for the VTK cell scalar curvature"


def member_undescribed(data):
    data["tables"]["rows"]["metadata"]["provenance"] = None
    return "the member provenance of rows.csv.json"


CASES = [blank_meaning, blank_unit, column_outside_the_metadata, option_outside_the_table,
         option_without_help, vtk_field_undescribed, member_undescribed]


def test_a_real_run_has_an_entry_for_everything(data):
    assert reference.problems(data, DOCS) == []
    assert len(data["tables"]) == len(reference.TABLES)
    assert all(table["header"] for table in data["tables"].values())


@pytest.mark.parametrize("take_away", CASES, ids=[case.__name__ for case in CASES])
def test_names_what_has_no_entry(data, take_away):
    changed = copy.deepcopy(data)
    expected = take_away(changed)
    found = reference.problems(changed, DOCS)
    assert len(found) == 1 and expected in found[0], found
