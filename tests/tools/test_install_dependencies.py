"""tools/install-dependencies, run with fakes of dpkg-query, apt-get, sudo and
id first on the PATH, so that no case can install anything: the fakes of
apt-get and sudo only write down how they were called.

    python3 -m pytest tests/tools/test_install_dependencies.py
"""

import os
import pathlib
import shutil
import subprocess

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "tools" / "install-dependencies"

# What the project needs, group by group, as the manual's set-up page lists it.
GROUPS = {
    "build": ["cmake", "ninja-build", "g++", "libgtest-dev", "libcli11-dev", "libtbb-dev",
              "librandom123-dev", "libcgal-dev", "groff-base"],
    "benchmarks": ["libbenchmark-dev", "voro++-dev", "hyperfine"],
    "tools": ["python3", "python3-numpy", "python3-matplotlib", "python3-vtk9", "python3-meshio",
              "python3-venv", "python3-pytest", "librsvg2-bin"],
    "python": ["pybind11-dev", "python3-dev", "python3-pandas", "python3-nbclient",
               "python3-nbformat", "python3-ipykernel", "python3-tqdm", "jupyter-notebook",
               "jupyter-nbconvert"],
    "docs": ["python3-sphinx", "python3-myst-parser", "python3-nbsphinx", "furo", "pandoc"],
    "cluster": ["slurm-wlm", "munge", "parallel", "snakemake"],
}
EVERY_PACKAGE = [package for packages in GROUPS.values() for package in packages]


class Machine:
    """A directory of fakes that comes first on the PATH, and what they were asked."""

    def __init__(self, directory, missing=(), removed=(), uid=0, sudo="works", apt_status=0,
                 dpkg=True):
        self.bin = directory / "bin"
        self.bin.mkdir()
        self.log = directory / "commands"
        self.log.touch()
        if dpkg:
            # Not installed: no status at all; removed: its configuration kept.
            self.fake("dpkg-query", f"""
for package; do :; done
case " {' '.join(missing)} " in *" $package "*)
  echo "dpkg-query: no packages found matching $package" >&2; exit 1;; esac
case " {' '.join(removed)} " in *" $package "*) printf 'deinstall ok config-files'; exit 0;; esac
printf 'install ok installed'
""")
        self.fake("apt-get", f'echo "apt-get $*" >> "{self.log}"\nexit {apt_status}')
        self.fake("id", f'[ "$1" = -u ] && echo {uid}')
        if sudo == "works":
            self.fake("sudo", f'echo sudo >> "{self.log}"\nexec "$@"')
        elif sudo == "fails":
            self.fake("sudo", f'echo sudo >> "{self.log}"\nexit 1')
        if sudo is None:
            # Nothing of the real machine on the PATH, where a real sudo may be.
            (self.bin / "bash").symlink_to(shutil.which("bash"))
            (self.bin / "env").symlink_to(shutil.which("env"))
            self.path = str(self.bin)
        else:
            self.path = f"{self.bin}{os.pathsep}{os.environ['PATH']}"

    def fake(self, name, body):
        path = self.bin / name
        path.write_text("#!/bin/sh\n" + body.lstrip("\n") + "\n")
        path.chmod(0o755)

    def run(self, *arguments):
        return subprocess.run([str(SCRIPT), *arguments], capture_output=True, text=True,
                              env={**os.environ, "PATH": self.path}, stdin=subprocess.DEVNULL,
                              timeout=60)

    def commands(self):
        return self.log.read_text().splitlines()


def installed(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package],
                            capture_output=True, text=True)
    return result.returncode == 0 and result.stdout == "install ok installed"


def test_dry_run_on_this_machine_lists_what_dpkg_lacks(tmp_path):
    if shutil.which("dpkg-query") is None:
        pytest.skip("not a Debian system")
    machine = Machine(tmp_path, dpkg=False)
    result = machine.run("--dry-run")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [p for p in EVERY_PACKAGE if not installed(p)]
    assert machine.commands() == []


@pytest.mark.parametrize("arguments, missing, removed, listed", [
    ([], ["librandom123-dev", "python3-vtk9", "munge"], ["hyperfine"],
     ["librandom123-dev", "hyperfine", "python3-vtk9", "munge"]),
    ([], EVERY_PACKAGE, [], EVERY_PACKAGE),
    (["--only", "build,tools"], EVERY_PACKAGE, [], GROUPS["build"] + GROUPS["tools"]),
    (["--only", "cluster"], ["cmake"], ["g++"], []),
    ([], [], [], []),
])
def test_dry_run_lists_exactly_the_missing_packages(tmp_path, arguments, missing, removed,
                                                   listed):
    machine = Machine(tmp_path, missing=missing, removed=removed)
    result = machine.run("--dry-run", *arguments)
    assert result.returncode == 0, result.stderr
    assert sorted(result.stdout.splitlines()) == sorted(listed)
    assert machine.commands() == []


def installed_packages(command):
    words = command.split()
    assert words[:2] == ["apt-get", "install"] and "-y" in words, command
    return sorted(word for word in words[2:] if not word.startswith("-"))


@pytest.mark.parametrize("uid, calls", [
    (0, ["apt-get update", "apt-get install"]),
    (1000, ["sudo", "apt-get update", "sudo", "apt-get install"]),
])
def test_installs_the_missing_packages_as_root_or_through_sudo(tmp_path, uid, calls):
    missing = ["libcli11-dev", "voro++-dev", "slurm-wlm"]
    machine = Machine(tmp_path, missing=missing[:2], removed=missing[2:], uid=uid)
    result = machine.run()
    assert result.returncode == 0, result.stderr
    commands = machine.commands()
    assert [" ".join(c.split()[:2]) if c.startswith("apt-get") else c for c in commands] == calls
    assert installed_packages(commands[-1]) == sorted(missing)


def test_installs_nothing_and_updates_nothing_when_all_are_there(tmp_path):
    machine = Machine(tmp_path, uid=1000)
    result = machine.run()
    assert result.returncode == 0, result.stderr
    assert machine.commands() == []


@pytest.mark.parametrize("case, settings", [
    ("not root, no sudo", dict(uid=1000, sudo=None)),
    ("sudo refuses", dict(uid=1000, sudo="fails")),
    ("apt-get fails", dict(apt_status=100)),
    ("no dpkg", dict(sudo=None, dpkg=False)),
])
def test_names_the_packages_when_it_cannot_install_them(tmp_path, case, settings):
    missing = ["libcli11-dev", "python3-meshio"]
    machine = Machine(tmp_path, missing=missing, **settings)
    result = machine.run("--only", "build,tools")
    assert result.returncode == 1, case
    last = result.stderr.splitlines()[-1]
    packages = missing if settings.get("dpkg", True) else GROUPS["build"] + GROUPS["tools"]
    assert all(package in last.split() for package in packages), (case, last)
    assert "install" in last, (case, last)
    assert result.stdout == "", case


@pytest.mark.parametrize("arguments", [["--only", "documentation"], ["--only", ""], ["--only"],
                                       ["--quiet"]])
def test_refuses_a_bad_command_line(tmp_path, arguments):
    machine = Machine(tmp_path, missing=EVERY_PACKAGE)
    result = machine.run(*arguments)
    assert result.returncode == 2, arguments
    assert len(result.stderr.splitlines()) == 1, result.stderr
    assert machine.commands() == []


def test_help_names_every_group_and_package(tmp_path):
    result = Machine(tmp_path).run("--help")
    assert result.returncode == 0
    words = result.stdout.replace(":", " ").split()
    assert all(name in words for name in list(GROUPS) + EVERY_PACKAGE)
