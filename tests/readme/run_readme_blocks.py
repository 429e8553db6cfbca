"""Runs every shell block of README.md and of the manual (docs/**/*.md), each
file's top to bottom, as a user who has done the quick start would from the
repository's root.

    python3 tests/readme/run_readme_blocks.py --source DIR --build DIR [--list]
        [--keep DIR] [--only FILE...]

Every fenced block must say what it is: ```bash or ```sh blocks are run, and
of a ```console block the lines after a "$ " prompt; any other language (text,
json, python, cmake, ...) is not run. A shell block is skipped only with the
line <!-- readme-test: skip REASON --> just before it. Each file's blocks run
in order, each with `bash -e -o pipefail`, in a scratch copy of the root of
that file's own: tools/ and src/ are the checkout's, build/release is the build
under test, docs/ starts empty (so the committed pictures are never rewritten),
HOME is a folder of the scratch copy and TMPDIR another, and the variable $out
that a block sets (the page's scratch directory) is kept for the next blocks of
its file, as in one shell. The experiments are made small by the
table SUBSTITUTIONS below, the same for every block; nothing else is changed.
Afterwards no tracked file of the checkout may have changed, no new file may
be in its root, and no block may have left a file in its scratch root that the
checkout does not ignore (examples write into a scratch directory). Exit status 0 when every block that runs ends with status
0 and the checkout is as it was, 1 otherwise.
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile

SHELL_LANGUAGES = {"bash", "sh", "console"}
PROMPT = re.compile(r"^\$ ")
SKIP = re.compile(r"^<!--\s*readme-test:\s*skip\s+(?P<reason>\S.*?)\s*-->$")
# A MyST directive, ```{name} argument, names itself as its language.
FENCE = re.compile(r"^```(?P<language>\S*)(?:\s+\S.*)?\s*$")

LARGEST_BOARD_SIDE = 6
MOST_REPLICATES = 2


def smaller_board(match):
    sides = [min(int(side), LARGEST_BOARD_SIDE) for side in match.group(1).split(",")]
    return "--board " + ",".join(str(side) for side in sides)


def fewer_replicates(match):
    return "--replicates " + str(min(int(match.group(1)), MOST_REPLICATES))


# What makes the README's experiments small enough for a test: (pattern,
# replacement, why). Applied to the text of every shell block.
SUBSTITUTIONS = [
    (re.compile(r"--board (\d+,\d+,\d+)"), smaller_board,
     f"boards of at most {LARGEST_BOARD_SIDE} index positions a side"),
    (re.compile(r"--replicates (\d+)"), fewer_replicates,
     f"at most {MOST_REPLICATES} replicates"),
]
# And the Slurm script's experiment, which its blocks take from the
# environment: a small board and ten replicates, so ten parts of one.
ENVIRONMENT = {
    "SWEEP_OPTIONS": f"--board {LARGEST_BOARD_SIDE},{LARGEST_BOARD_SIDE},{LARGEST_BOARD_SIDE} "
                     "--rng philox",
    "SWEEP_REPLICATES": "10",
}


class Block:
    def __init__(self, line, language, text, skip_reason):
        self.line = line  # of the opening fence, from 1
        self.language = language
        self.text = text
        self.skip_reason = skip_reason


def read_blocks(path, name):
    """The fenced blocks of a Markdown file, and the problems of their labels."""
    lines = path.read_text(encoding="utf-8").splitlines()
    blocks, problems = [], []
    n = 0
    while n < len(lines):
        fence = FENCE.match(lines[n])
        if not fence:
            n += 1
            continue
        opening = n
        end = n + 1
        while end < len(lines) and lines[end].rstrip() != "```":
            end += 1
        if end == len(lines):
            problems.append(f"{name}:{opening + 1}: a block that never closes")
            break
        previous = opening - 1
        while previous >= 0 and not lines[previous].strip():
            previous -= 1
        marker = SKIP.match(lines[previous].strip()) if previous >= 0 else None
        language = fence.group("language")
        if not language:
            problems.append(f"{name}:{opening + 1}: a block that says not what it is; "
                            "open it with ```bash to have it run, or ```text (or its language)")
        elif marker and language not in SHELL_LANGUAGES:
            problems.append(f"{name}:{opening + 1}: a skip mark on a {language} block, "
                            "which is never run")
        body = lines[opening + 1:end]
        if language == "console":
            body = commands_of_console(body)
        blocks.append(Block(opening + 1, language, "\n".join(body) + "\n",
                            marker.group("reason") if marker else None))
        n = end + 1
    return blocks, problems


def commands_of_console(lines):
    """The commands of a console transcript: each line after a prompt, with the
    lines it continues onto after a backslash."""
    commands, continued = [], False
    for line in lines:
        if PROMPT.match(line):
            commands.append(line[2:])
        elif continued:
            commands.append(line)
        else:
            continue
        continued = line.endswith("\\")
    return commands


def documents(source):
    """README.md, then every page of the manual, by their paths from the root."""
    pages = sorted(p for p in (source / "docs").rglob("*.md") if "_build" not in p.parts)
    return [source / "README.md"] + pages


def checkout_state(source):
    """The files of the checkout that differ from its commit or are new (not
    ignored), and the names in its root."""
    status = subprocess.run(["git", "-C", str(source), "status", "--porcelain",
                             "--untracked-files=all"], capture_output=True, text=True)
    changed = status.stdout if status.returncode == 0 else ""
    return changed, sorted(os.listdir(source))


def made_small(text):
    for pattern, replacement, _ in SUBSTITUTIONS:
        text = pattern.sub(replacement, text)
    return text


def scratch_root(source, build, directory):
    root = directory / "root"
    root.mkdir()
    for name in ("tools", "src", "bench", "cmake", "tests"):
        (root / name).symlink_to(source / name)
    for name in ("CMakeLists.txt", "CMakePresets.json", "README.md", "pyproject.toml"):
        (root / name).symlink_to(source / name)
    (root / "build").mkdir()
    (root / "build" / "release").symlink_to(build)
    (root / "docs").mkdir()
    (directory / "home").mkdir()
    return root


def ignored_in_root(source):
    """The names in the root that the checkout's .gitignore ignores (read here,
    so that no git is needed): its lines without a folder in them."""
    ignore = source / ".gitignore"
    lines = ignore.read_text().splitlines() if ignore.exists() else []
    return {line.strip().strip("/") for line in lines
            if line.strip() and not line.startswith("#") and "/" not in line.strip().strip("/")}


def left_in_root(root, scaffold, source):
    """What the blocks left in the scratch root that the checkout does not ignore
    (a venv, say, is ignored): a file a reader would find in the checkout."""
    return sorted(set(os.listdir(root)) - scaffold - ignored_in_root(source))


def run_document(path, name, blocks, scratch, build, source, problems):
    root = scratch_root(source, build, scratch)
    scaffold = set(os.listdir(root))
    (scratch / "tmp").mkdir()
    # mktemp -d makes the examples' scratch directories inside this one.
    environment = dict(os.environ, HOME=str(scratch / "home"), TMPDIR=str(scratch / "tmp"),
                       **ENVIRONMENT)
    # A page's blocks share its scratch directory $out, as they would in the one
    # shell of a reader who runs them in turn.
    shared = scratch / "shared-variables"
    for block in blocks:
        if block.skip_reason:
            continue
        text = made_small(block.text)
        session = (f'if [ -f "{shared}" ]; then source "{shared}"; fi\n{text}\n'
                   f'if [ -n "${{out+set}}" ]; then declare -p out > "{shared}"; fi\n')
        try:
            result = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", session], cwd=root,
                                    env=environment, stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True, timeout=600)
        except subprocess.TimeoutExpired:
            problems.append(f"{name}:{block.line}: still running after 600 s")
            continue
        if result.returncode != 0:
            problems.append(f"{name}:{block.line}: status {result.returncode}\n"
                            f"--- block as run\n{text}--- standard output\n{result.stdout}"
                            f"--- standard error\n{result.stderr}")
    left = left_in_root(root, scaffold, source)
    if left:
        problems.append(f"{name}: its blocks write into the root, not a scratch directory: "
                        f"{', '.join(left)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", type=pathlib.Path, required=True)
    parser.add_argument("--build", type=pathlib.Path, required=True)
    parser.add_argument("--list", action="store_true", help="list the blocks and what is done")
    parser.add_argument("--keep", type=pathlib.Path,
                        help="run in this new folder and leave it, to look at what the blocks made")
    parser.add_argument("--only", nargs="+", metavar="FILE",
                        help="only these files, by their paths from the root")
    arguments = parser.parse_args()
    source, build = arguments.source.resolve(), arguments.build.resolve()

    problems, work = [], []
    for path in documents(source):
        name = path.relative_to(source).as_posix()
        if arguments.only and name not in arguments.only:
            continue
        blocks, labels = read_blocks(path, name)
        problems += labels
        shell = [b for b in blocks if b.language in SHELL_LANGUAGES]
        for block in shell:
            what = f"skipped: {block.skip_reason}" if block.skip_reason else "runs"
            print(f"{name}:{block.line}: {what}")
        work.append((path, name, shell))
    if arguments.list:
        return 0

    before = checkout_state(source)
    with tempfile.TemporaryDirectory(prefix="readme-blocks-") as temporary:
        scratch = arguments.keep or pathlib.Path(temporary)
        scratch.mkdir(exist_ok=True)
        for number, (path, name, shell) in enumerate(work):
            if any(not b.skip_reason for b in shell):
                own = scratch / f"{number:02d}-{path.stem}"
                own.mkdir()
                run_document(path, name, shell, own, build, source, problems)
    after = checkout_state(source)
    if after[0] != before[0]:
        problems.append(f"the blocks changed files of the checkout:\n{after[0]}")
    new = sorted(set(after[1]) - set(before[1]))
    if new:
        problems.append(f"the blocks left new files in the checkout's root: {', '.join(new)}")
    for problem in problems:
        print("FAIL: " + problem)
    shell = [b for _, _, blocks in work for b in blocks]
    ran = sum(1 for b in shell if not b.skip_reason)
    print(f"{len(work)} files, {ran} shell blocks run, {len(shell) - ran} skipped, "
          f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
