#!/usr/bin/env python3
"""Holds the tree to its layout: the includes of src/ to the layer order of
src/layers.txt, and the unit tests to the modules they mirror.

Usage: check_tree.py ROOT. Prints one line per include that points to a
layer above its file's (file:line: what it includes, and both layers), per
file of src/ that falls in no layer, and per unit test file
tests/unit/<folder>/test_<module>.cpp without a module <module> in
src/vyn_sync/<folder>/ (src/cli/ for tests/unit/cli/); exits 1 when there is
any, and 0, printing nothing, when the tree keeps its layout.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_layers(path):
    layers = []
    with open(path, encoding="utf-8") as listing:
        for line in listing:
            entries = line.split("#", 1)[0].split()
            if entries:
                layers.append(entries)
    return layers


def layer_of(relative, layers):
    """The rank (0 = top) of the most specific entry that holds `relative`."""
    best, best_length = None, -1
    for rank, entries in enumerate(layers):
        for entry in entries:
            if (relative == entry or relative.startswith(entry + "/")) and len(entry) > best_length:
                best, best_length = rank, len(entry)
    return best


def resolve(root, source, target):
    """The include's file relative to ROOT, or None when it is not ours (system, generated)."""
    for base in (os.path.join(root, "src"), os.path.dirname(os.path.join(root, source))):
        candidate = os.path.normpath(os.path.join(base, target))
        if os.path.isfile(candidate):
            return os.path.relpath(candidate, root)
    return None


def sources(root):
    for folder, _, files in os.walk(os.path.join(root, "src")):
        for name in sorted(files):
            if name.endswith((".cpp", ".hpp", ".h")):
                yield os.path.relpath(os.path.join(folder, name), root)


def unmirrored_tests(root):
    """Unit test files that name no module of the folder they mirror."""
    tests = os.path.join(root, "tests", "unit")
    for folder, _, files in os.walk(tests):
        for name in sorted(files):
            if not (name.startswith("test_") and name.endswith(".cpp")):
                continue
            relative = os.path.relpath(folder, tests)
            source = os.path.join(root, "src", "cli") if relative == "cli" else \
                os.path.join(root, "src", "vyn_sync", relative)
            module = name[len("test_"):-len(".cpp")]
            if not any(os.path.isfile(os.path.join(source, module + ext)) for ext in (".hpp", ".cpp")):
                yield (f"{os.path.relpath(os.path.join(folder, name), root)}: tests no module "
                       f"{os.path.relpath(os.path.join(source, module), root)} (name it after the module it tests)")


def main(root):
    layers = read_layers(os.path.join(root, "src", "layers.txt"))
    names = [" ".join(entries) for entries in layers]
    faults = []
    for source in sorted(sources(root)):
        rank = layer_of(source, layers)
        if rank is None:
            faults.append(f"{source}: in no layer of src/layers.txt (add its folder where it belongs)")
            continue
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(root, source, match.group(1))
                target_rank = layer_of(target, layers) if target else None
                if target_rank is not None and target_rank < rank:
                    faults.append(f"{source}:{number}: includes {match.group(1)}, a layer above "
                                  f"({names[target_rank]} is above {names[rank]})")
    faults.extend(unmirrored_tests(root))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
