#!/usr/bin/env python3
"""Keeps the program's layers one way: text <- platform <- shell <- product.

Every quoted #include of the program's own sources (src/ and config/) must name a header of
its own layer or of one below it. Inside the shell, the toolkit-neutral part sees neither
toolkit, and the two toolkits do not see each other. Inside the product, its folders (the
supervisor, the splash, the main window) do not see each other: the start-up flow beside them
ties them together.

    scripts/check-layers.py [ROOT]     prints each wrong-way include; exits 1 if there is one
"""

import pathlib
import re
import sys

ORDER = ["text", "platform", "shell", "product"]

# The parts of the shell that one toolkit's build leaves out.
TOOLKITS = {"shell/gtk", "shell/win32"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".inl"}


def placement(relative: str):
    """The layer and the part of it that a file (path below the root) belongs to."""
    parts = relative.split("/")
    if parts[0] == "config":
        return "product", "product/config"
    if parts[0] != "src" or len(parts) < 2:
        return None
    if len(parts) == 2:  # the entry points beside the folders
        return "product", "product/entry"
    top = parts[1]
    if top in ("text", "platform"):
        return top, top
    if top == "shell":
        if len(parts) > 3 and parts[2] in ("gtk", "win32"):
            return "shell", "shell/" + parts[2]
        return "shell", "shell/neutral"
    if top == "product":
        if len(parts) > 3:
            return "product", "product/" + parts[2] + "/"
        return "product", "product/flow"
    return None


def resolve(root: pathlib.Path, including: pathlib.Path, name: str):
    """The header an include names, as the build's include roots find it; None if not ours."""
    for base in (root / "src", root / "config", including.parent):
        candidate = base / name
        if candidate.is_file():
            return candidate.resolve().relative_to(root.resolve()).as_posix()
    return None


def wrong_way(importer, imported) -> bool:
    (importer_layer, importer_part), (imported_layer, imported_part) = importer, imported
    if ORDER.index(imported_layer) > ORDER.index(importer_layer):
        return True
    if importer_layer != imported_layer:
        return False
    if importer_part == imported_part:
        return False
    if importer_part == "shell/neutral" and imported_part in TOOLKITS:
        return True
    if importer_part in TOOLKITS and imported_part in TOOLKITS:
        return True
    # Two folders of the product.
    return importer_part.endswith("/") and imported_part.endswith("/")


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parent.parent)
    problems = []
    files = sorted(p for folder in ("src", "config") for p in (root / folder).rglob("*")
                   if p.suffix in SOURCE_SUFFIXES and p.is_file())
    for path in files:
        relative = path.relative_to(root).as_posix()
        importer = placement(relative)
        if importer is None:
            problems.append(f"{relative}: lies in no layer (src/text, src/platform, src/shell, "
                            "src/product, config)")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = resolve(root, path, match.group(1))
            imported = placement(target) if target else None
            if imported and wrong_way(importer, imported):
                problems.append(f"{relative}:{number}: includes {match.group(1)} "
                                f"({imported[1]}) from {importer[1]}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the layers "
              "text <- platform <- shell <- product", file=sys.stderr)
        return 1
    print(f"layers kept: {len(files)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
