#!/usr/bin/env python3
"""Checks the checked-in icon files: the sizes, formats and order that the Windows build,
installers and the desktop rely on, the colours of the artwork, and, with --regenerate,
that they are byte for byte what scripts/make-icons.py makes from the drawing today."""

import pathlib
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
ICONS = ROOT / "icons"
ICON_NAME = "com.halvern.brevix"
SLATE = (30, 41, 59, 255)
NEAR_WHITE = (250, 247, 240, 255)

failures: list[str] = []


def check(condition: bool, message: str) -> None:
    if not condition:
        failures.append(message)


def png_header(data: bytes) -> tuple[int, int, int, int]:
    """Width, height, bit depth and colour type of a PNG, or a failure."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    return width, height, depth, colour


def png_rgba_pixels(data: bytes) -> list[list[tuple[int, ...]]]:
    """Decodes an 8-bit RGBA, non-interlaced PNG into rows of pixels."""
    width, height, _, _ = png_header(data)
    idat = b""
    at = 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows: list[bytearray] = []
    previous = bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            left = row[i - 4] if i >= 4 else 0
            up = previous[i]
            up_left = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                guess = left + up - up_left
                best = min((abs(guess - left), 0, left), (abs(guess - up), 1, up),
                           (abs(guess - up_left), 2, up_left))
                row[i] = (row[i] + best[2]) & 0xFF
        rows.append(row)
        previous = row
    return [[tuple(row[x * 4:x * 4 + 4]) for x in range(width)] for row in rows]


def check_png(name: str, data: bytes, side: int) -> None:
    try:
        header = png_header(data)
    except ValueError:
        check(False, f"{name}: not a PNG")
        return
    check(header == (side, side, 8, 6), f"{name}: {header}, expected {side}x{side} 8-bit RGBA")


def check_ico() -> None:
    data = (ICONS / "icon.ico").read_bytes()
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    check((reserved, kind, count) == (0, 1, 6), f"icon.ico: header {reserved, kind, count}")
    for index, side in enumerate((32, 16, 24, 48, 64, 256)):
        entry = data[6 + 16 * index:22 + 16 * index]
        width, height, colours, _, planes, bits, size, offset = struct.unpack("<BBBBHHII", entry)
        stated = (width or 256, height or 256)
        check(stated == (side, side), f"icon.ico image {index + 1}: states {stated}, expected {side}")
        check((colours, planes, bits) == (0, 1, 32), f"icon.ico image {index + 1}: not 32-bit")
        check(offset + size <= len(data), f"icon.ico image {index + 1}: runs past the file")
        check_png(f"icon.ico image {index + 1}", data[offset:offset + size], side)


def check_icns() -> None:
    data = (ICONS / "icon.icns").read_bytes()
    check(data[:4] == b"icns", "icon.icns: no icns magic")
    check(struct.unpack(">I", data[4:8])[0] == len(data), "icon.icns: length field is wrong")
    sides = {b"icp4": 16, b"icp5": 32, b"ic11": 32, b"icp6": 64, b"ic12": 64,
             b"ic07": 128, b"ic13": 256, b"ic08": 256, b"ic14": 512, b"ic09": 512}
    seen = []
    at = 8
    while at + 8 <= len(data):
        kind, length = struct.unpack(">4sI", data[at:at + 8])
        seen.append(kind)
        if kind in sides:
            check_png(f"icon.icns {kind.decode()}", data[at + 8:at + length], sides[kind])
        check(length >= 8, f"icon.icns: entry {kind!r} has length {length}")
        at += max(length, 8)
    check(at == len(data), "icon.icns: entries do not fill the file")
    check(sorted(seen) == sorted(sides), f"icon.icns: entries {seen}")


def check_artwork() -> None:
    # The same picture as the compiled-in 32-pixel window icon: transparent corners, a
    # slate tile from pixel 2 to 29, the initial's stem in near-white at columns 10 to 12.
    pixels = png_rgba_pixels((ICONS / "32x32.png").read_bytes())
    check(pixels[0][0][3] == 0 and pixels[31][31][3] == 0, "32x32.png: corners are not transparent")
    check(pixels[4][16] == SLATE and pixels[27][16] == SLATE, f"32x32.png: tile is {pixels[4][16]}")
    check(pixels[16][11] == NEAR_WHITE, f"32x32.png: initial is {pixels[16][11]}")
    check(pixels[1][16][3] == 0, "32x32.png: the tile reaches the edge")


def check_files() -> None:
    for name, side in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        check_png(name, (ICONS / name).read_bytes(), side)
    for side in (16, 32, 48, 64, 128, 256):
        name = f"hicolor/{side}x{side}/apps/{ICON_NAME}.png"
        check_png(name, (ICONS / name).read_bytes(), side)
    scalable = (ICONS / f"hicolor/scalable/apps/{ICON_NAME}.svg").read_bytes()
    check(scalable == (ICONS / "brevix.svg").read_bytes(), "scalable icon differs from the drawing")
    check_ico()
    check_icns()
    check_artwork()


def check_regenerated() -> None:
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([sys.executable, str(ROOT / "scripts" / "make-icons.py"), "--out", out], check=True)
        made = {p.relative_to(out) for p in pathlib.Path(out).rglob("*") if p.is_file()}
        for relative in sorted(made):
            checked_in = ICONS / relative
            check(checked_in.exists() and checked_in.read_bytes() == (pathlib.Path(out) / relative).read_bytes(),
                  f"{relative}: differs from what scripts/make-icons.py makes; run it and commit")
        stale = {p.relative_to(ICONS) for p in ICONS.rglob("*") if p.is_file()} - made - {pathlib.Path("brevix.svg")}
        check(not stale, f"icon files no longer made by the script: {sorted(map(str, stale))}")


if __name__ == "__main__":
    check_files()
    if "--regenerate" in sys.argv[1:]:
        check_regenerated()
    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    print(f"icons: {'ok' if not failures else f'{len(failures)} problems'}")
    sys.exit(1 if failures else 0)
