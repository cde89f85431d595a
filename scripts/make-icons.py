#!/usr/bin/env python3
"""Renders every icon file of the product from the one drawing, icons/brevix.svg.

The results are checked in, so a build needs no image tools; run this after changing the
drawing (it needs rsvg-convert, from Debian's librsvg2-bin) and commit what it writes.

    scripts/make-icons.py [--out DIR]     (default: the repository's icons/ folder)
"""

import argparse
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCE = ROOT / "icons" / "brevix.svg"
# The desktop looks icons up by the application identifier, which also names the desktop
# entry and the window class.
ICON_NAME = "com.halvern.brevix"

# The Windows build makes its icon group from this file in this order; the first entry is
# the one that Windows shows where it picks without looking at sizes.
ICO_SIZES = (32, 16, 24, 48, 64, 256)
HICOLOR_SIZES = (16, 32, 48, 64, 128, 256)
# Each icns entry type names the pixel size that it must hold.
ICNS_ENTRIES = (
    (b"icp4", 16),
    (b"icp5", 32),
    (b"ic11", 32),
    (b"icp6", 64),
    (b"ic12", 64),
    (b"ic07", 128),
    (b"ic13", 256),
    (b"ic08", 256),
    (b"ic14", 512),
    (b"ic09", 512),
)


def render(side: int, scratch: pathlib.Path) -> bytes:
    target = scratch / f"{side}.png"
    if not target.exists():
        subprocess.run(
            ["rsvg-convert", "--width", str(side), "--height", str(side),
             "--output", str(target), str(SOURCE)],
            check=True,
        )
    return target.read_bytes()


def make_ico(images: list[tuple[int, bytes]]) -> bytes:
    header = struct.pack("<HHH", 0, 1, len(images))
    directory = b""
    offset = len(header) + 16 * len(images)
    for side, png in images:
        # A side of 256 does not fit the byte and is written as 0.
        byte_side = side if side < 256 else 0
        directory += struct.pack("<BBBBHHII", byte_side, byte_side, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    return header + directory + b"".join(png for _, png in images)


def make_icns(entries: list[tuple[bytes, bytes]]) -> bytes:
    body = b"".join(kind + struct.pack(">I", 8 + len(png)) + png for kind, png in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def write(path: pathlib.Path, data: bytes) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=pathlib.Path, default=ROOT / "icons")
    out = parser.parse_args().out
    if shutil.which("rsvg-convert") is None:
        print("make-icons: rsvg-convert is missing (Debian package librsvg2-bin)", file=sys.stderr)
        return 1

    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = pathlib.Path(scratch_name)
        write(out / "32x32.png", render(32, scratch))
        write(out / "128x128.png", render(128, scratch))
        write(out / "128x128@2x.png", render(256, scratch))
        write(out / "icon.ico", make_ico([(side, render(side, scratch)) for side in ICO_SIZES]))
        write(out / "icon.icns", make_icns([(kind, render(side, scratch)) for kind, side in ICNS_ENTRIES]))
        for side in HICOLOR_SIZES:
            write(out / "hicolor" / f"{side}x{side}" / "apps" / f"{ICON_NAME}.png", render(side, scratch))
        # The scalable icon is the drawing itself; copying it keeps the hicolor tree complete
        # in one place for the install rules.
        write(out / "hicolor" / "scalable" / "apps" / f"{ICON_NAME}.svg", SOURCE.read_bytes())
    return 0


if __name__ == "__main__":
    sys.exit(main())
