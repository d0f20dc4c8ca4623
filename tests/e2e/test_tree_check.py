"""scripts/check as a developer meets it: on a small tree of its own (a git
repository holding the check, the format rules, the layer list and a few
files), it passes, and each planted fault (an include that points up, a file
the format rules would change, a shell script with a shellcheck error) fails
it with the file named."""
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

LOWER = '#pragma once\n\nnamespace vyn_sync {\n\ninline int lower_value() { return 1; }\n\n}  // namespace vyn_sync\n'
UPPER = ('#pragma once\n\n#include "vyn_sync/util/lower.hpp"\n\nnamespace vyn_sync {\n\n'
         'inline int upper_value() { return lower_value() + 1; }\n\n}  // namespace vyn_sync\n')
SCRIPT = '#!/usr/bin/env bash\nset -euo pipefail\necho "$1"\n'


@pytest.fixture()
def tree(tmp_path):
    for relative in ("scripts/check", "scripts/lib/check_tree.py", ".clang-format", "src/layers.txt"):
        (tmp_path / relative).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / relative, tmp_path / relative)
    files = {"src/vyn_sync/util/lower.hpp": LOWER, "src/vyn_sync/service/core/upper.hpp": UPPER,
             "tests/unit/util/test_lower.cpp": "int main() { return 0; }\n", "scripts/hello": SCRIPT}
    for relative, text in files.items():
        (tmp_path / relative).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / relative).write_text(text)
    subprocess.run(["git", "init", "-q", str(tmp_path)], check=True)
    subprocess.run(["git", "-C", str(tmp_path), "add", "."], check=True)
    return tmp_path


def check(tree, *arguments):
    return subprocess.run(["bash", str(tree / "scripts/check"), *arguments], capture_output=True, text=True)


def test_a_sound_tree_passes(tree):
    done = check(tree)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "include order kept" in done.stdout


@pytest.mark.parametrize("relative, text, expected", [
    ("src/vyn_sync/util/lower.hpp", LOWER.replace("#pragma once\n", '#pragma once\n\n#include "vyn_sync/service/core/upper.hpp"\n'),
     "src/vyn_sync/util/lower.hpp:3: includes vyn_sync/service/core/upper.hpp, a layer above"),
    ("src/vyn_sync/newfolder/thing.hpp", "#pragma once\n", "src/vyn_sync/newfolder/thing.hpp: in no layer"),
    ("tests/unit/util/test_lowest.cpp", "int main() { return 0; }\n",
     "tests/unit/util/test_lowest.cpp: tests no module src/vyn_sync/util/lowest"),
    ("src/vyn_sync/util/lower.hpp", LOWER.replace("return 1;", "return   1 ;"), "  src/vyn_sync/util/lower.hpp"),
    ("scripts/hello", SCRIPT.replace('echo "$1"', 'if [ $1 == x ]; then echo; fi'), "SC2086"),
    ("tools/setup.sh", "cd $(dirname $0)\n", "SC2148"),
], ids=["upward include", "file in no layer", "test of no module", "misformatted file", "shellcheck warning", "shell script without shebang"])
def test_each_planted_fault_fails_and_names_its_file(tree, relative, text, expected):
    (tree / relative).parent.mkdir(parents=True, exist_ok=True)
    (tree / relative).write_text(text)
    done = check(tree)
    assert done.returncode != 0
    assert expected in done.stdout, done.stdout


def test_fix_formats_the_files_in_place(tree):
    misformatted = tree / "src/vyn_sync/util/lower.hpp"
    misformatted.write_text(LOWER.replace("return 1;", "return   1 ;"))
    done = check(tree, "--fix")
    assert done.returncode == 0, done.stdout
    assert misformatted.read_text() == LOWER
