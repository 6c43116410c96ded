#!/usr/bin/env python3
"""Checks that a benchmark run produced whole outputs: results.md with every
section and table filled with figures, and offset-error.png a complete PNG.
It judges no figure: a slow or inaccurate result passes, a missing or
malformed one fails.

Usage: check_results.py DIR"""

import re
import struct
import sys
import zlib

SECTIONS = [
    "## Summary: the figures against the goals",
    "## 1. Offset measurement accuracy in real time",
    "## 2. Drift estimate accuracy",
    "## 3. fbprogress per run",
    "## 4. Size and processor time",
    "## 5. Keeping the time across boots (clockdrift-keeper)",
    "## 6. The boot step's time",
]
NUMBER = re.compile(r"[-+]?\d+(\.\d+)?")


def fail(message):
    print(f"check_results: {message}")
    sys.exit(1)


def tables(text):
    """Each table as a list of rows of cells, the header and rule dropped."""
    found, current = [], []
    for line in text.split("\n") + [""]:
        if line.startswith("|"):
            current.append([c.strip() for c in line.strip().strip("|").split("|")])
        elif current:
            found.append(current[2:])
            current = []
    return found


def check_markdown(path):
    try:
        text = open(path, encoding="utf-8").read()
    except OSError as e:
        fail(f"cannot read {path}: {e}")
    for heading in SECTIONS:
        if heading not in text:
            fail(f"{path} lacks the section '{heading}'")
    for field in ("- Machine:", "- Date:", "commit "):
        if field not in text:
            fail(f"{path} lacks '{field}'")
    if re.search(r"\b(nan|inf|None)\b", text):
        fail(f"{path} holds a figure that is not a number")
    found = tables(text)
    if len(found) < 8:
        fail(f"{path} has {len(found)} tables, expected at least 8")
    for rows in found:
        if not rows:
            fail(f"{path} has a table without rows")
        for row in rows:
            # Every row carries figures beyond its labels.
            if not any(NUMBER.search(cell) for cell in row[1:]):
                fail(f"{path}: a row without figures: {row}")
    summary = found[0]
    if len(summary) < 5 or not all(row[-1] in ("yes", "**no**") for row in summary):
        fail(f"{path}: the summary must hold each goal with yes or no")
    for plot in ("offset-error.png", "lifecycle-error.png"):
        if plot not in text:
            fail(f"{path} does not show {plot}")


def check_png(path):
    try:
        data = open(path, "rb").read()
    except OSError as e:
        fail(f"cannot read {path}: {e}")
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(f"{path} is not a PNG")
    pos, chunks = 8, []
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = data[pos + 8 + length:pos + 12 + length]
        if len(body) != length or len(crc) != 4 or zlib.crc32(kind + body) != struct.unpack(">I", crc)[0]:
            fail(f"{path} has a damaged {kind!r} chunk")
        chunks.append((kind, body))
        pos += 12 + length
    if not chunks or chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
        fail(f"{path} is incomplete")
    width, height = struct.unpack(">II", chunks[0][1][:8])
    if width < 200 or height < 200:
        fail(f"{path} is {width} x {height}, too small to be the plot")
    if not any(kind == b"IDAT" for kind, _ in chunks):
        fail(f"{path} holds no image data")


def main():
    if len(sys.argv) != 2:
        fail("usage: check_results.py DIR")
    folder = sys.argv[1]
    check_markdown(f"{folder}/results.md")
    check_png(f"{folder}/offset-error.png")
    check_png(f"{folder}/lifecycle-error.png")
    print(f"check_results: {folder}/results.md, offset-error.png and lifecycle-error.png are whole")


if __name__ == "__main__":
    main()
