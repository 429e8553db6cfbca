"""Runs every shell block of README.md, top to bottom, as a user who has done
the quick start would from the repository's root.

    python3 tests/readme/run_readme_blocks.py --source DIR --build DIR [--list] [--keep DIR]

Every fenced block must say what it is: ```bash or ```sh blocks are run, any
other language (text, json, python, cmake, ...) is not. A shell block is
skipped only with the line <!-- readme-test: skip REASON --> just before it.
The blocks run in order, each with `bash -e -o pipefail`, in a scratch copy of
the root: tools/ and src/ are the checkout's, build/release is the build under
test, docs/ starts empty (so the committed pictures are never rewritten), and
HOME is a folder of the scratch copy. The experiments are made small by the
table SUBSTITUTIONS below, the same for every block; nothing else is changed.
Exit status 0 when every block that runs ends with status 0, 1 otherwise.
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile

SHELL_LANGUAGES = {"bash", "sh"}
SKIP = re.compile(r"^<!--\s*readme-test:\s*skip\s+(?P<reason>\S.*?)\s*-->$")
FENCE = re.compile(r"^```(?P<language>\S*)\s*$")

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


def read_blocks(readme):
    """The fenced blocks of the README, and the problems of their labels."""
    lines = readme.read_text(encoding="utf-8").splitlines()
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
            problems.append(f"README.md:{opening + 1}: a block that never closes")
            break
        previous = opening - 1
        while previous >= 0 and not lines[previous].strip():
            previous -= 1
        marker = SKIP.match(lines[previous].strip()) if previous >= 0 else None
        language = fence.group("language")
        if not language:
            problems.append(f"README.md:{opening + 1}: a block that says not what it is; "
                            "open it with ```bash to have it run, or ```text (or its language)")
        elif marker and language not in SHELL_LANGUAGES:
            problems.append(f"README.md:{opening + 1}: a skip mark on a {language} block, "
                            "which is never run")
        blocks.append(Block(opening + 1, language, "\n".join(lines[opening + 1:end]) + "\n",
                            marker.group("reason") if marker else None))
        n = end + 1
    return blocks, problems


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", type=pathlib.Path, required=True)
    parser.add_argument("--build", type=pathlib.Path, required=True)
    parser.add_argument("--list", action="store_true", help="list the blocks and what is done")
    parser.add_argument("--keep", type=pathlib.Path,
                        help="run in this new folder and leave it, to look at what the blocks made")
    arguments = parser.parse_args()
    source, build = arguments.source.resolve(), arguments.build.resolve()

    blocks, problems = read_blocks(source / "README.md")
    shell = [b for b in blocks if b.language in SHELL_LANGUAGES]
    for block in shell:
        what = f"skipped: {block.skip_reason}" if block.skip_reason else "runs"
        print(f"README.md:{block.line}: {what}")
    if arguments.list:
        return 0

    with tempfile.TemporaryDirectory(prefix="readme-blocks-") as temporary:
        scratch = arguments.keep or pathlib.Path(temporary)
        scratch.mkdir(exist_ok=True)
        root = scratch_root(source, build, scratch)
        environment = dict(os.environ, HOME=str(scratch / "home"), **ENVIRONMENT)
        for block in shell:
            if block.skip_reason:
                continue
            text = made_small(block.text)
            try:
                result = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", text], cwd=root,
                                        env=environment, stdin=subprocess.DEVNULL,
                                        capture_output=True, text=True, timeout=600)
            except subprocess.TimeoutExpired:
                problems.append(f"README.md:{block.line}: still running after 600 s")
                continue
            if result.returncode != 0:
                problems.append(f"README.md:{block.line}: status {result.returncode}\n"
                                f"--- block as run\n{text}--- standard output\n{result.stdout}"
                                f"--- standard error\n{result.stderr}")
    for problem in problems:
        print("FAIL: " + problem)
    ran = sum(1 for b in shell if not b.skip_reason)
    print(f"{ran} shell blocks run, {len(shell) - ran} skipped, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
