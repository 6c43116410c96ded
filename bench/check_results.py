#!/usr/bin/env python3
"""Checks that a benchmark run produced whole outputs: results.md with every
section and table filled with figures, and offset-error.png a complete PNG;
and that the report is honest about the keeper's goals: every verdict of
sections 5 and 6, and of the summary's rows for them, is the one its own
figures give (a goal not met shows as not met). It judges no figure itself:
a slow or inaccurate result passes, a missing, malformed or misjudged one
fails.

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
    check_lifecycle_verdicts(text)
    check_boot_step_verdicts(text)


def section(text, heading):
    start = text.find(heading)
    if start < 0:
        return ""
    end = text.find("\n## ", start + len(heading))
    return text[start:] if end < 0 else text[start:end]


def figures(cell):
    return [float(m.group(0)) for m in re.finditer(r"[-+]?\d+(\.\d+)?(e[-+]?\d+)?", cell)]


def verdict(cell):
    if cell not in ("yes", "**no**"):
        fail(f"a verdict that is neither yes nor **no**: {cell!r}")
    return cell == "yes"


def check_lifecycle_verdicts(text):
    """Section 5: each scenario's verdict on the peers agrees with its
    figures; the summary's counts agree with the scenarios' verdicts."""
    body = section(text, "## 5. Keeping the time across boots")
    slack = re.search(r"each peer's plus ([0-9.]+) s", body)
    found = tables(body)
    if not slack or not found:
        return  # a report of the earlier form, without the peers' comparison
    rows = [r for r in found[0] if len(r) >= 4]
    goals_met = peers_met = 0
    for row in rows:
        ours, *theirs = figures(row[-3])
        if len(theirs) < 2:
            fail(f"section 5: {row[0]}: the comparison cell {row[-3]!r} lacks a figure")
        no_worse = all(ours <= t + float(slack.group(1)) for t in theirs)
        if verdict(row[-2]) != no_worse:
            fail(f"section 5: {row[0]}: '{row[-2]}' where the figures {row[-3]!r} say "
                 f"{'yes' if no_worse else 'no'}")
        peers_met += no_worse
        goals_met += verdict(row[-1])
    summary = tables(text)[0]
    for row in summary:
        if row[0].startswith("clockdrift-keeper within its goals"):
            counted = goals_met
        elif row[0].startswith("clockdrift-keeper no worse than"):
            counted = peers_met
        else:
            continue
        shown = figures(row[1])
        if shown[:2] != [counted, len(rows)] or verdict(row[-1]) != (counted == len(rows)):
            fail(f"summary: '{row[0]}' shows {row[1]!r}, {row[-1]} where section 5 counts "
                 f"{counted} of {len(rows)}")


def check_boot_step_verdicts(text):
    """Section 6: each keeper row met only when its worst whole run is within
    its bound and its median until set at most the hwclock row's beside it;
    the summary's rows agree."""
    found = tables(section(text, "## 6. The boot step's time"))
    if not found or len(found[0][0]) < 7:
        return  # a report of the earlier form
    rows = {r[0]: r for r in found[0]}
    for name, row in rows.items():
        if row[-1] == "–":
            continue
        bound = re.search(r"whole run ≤ ([0-9.]+) s; median until set ≤ (.+)'s", row[-2])
        if not bound or bound.group(2) not in rows:
            fail(f"section 6: {name}: a goal that names no bound or no row: {row[-2]!r}")
        peer = rows[bound.group(2)]
        ok = figures(row[4])[0] <= float(bound.group(1)) and figures(row[1])[0] <= figures(peer[1])[0]
        if verdict(row[-1]) != ok:
            fail(f"section 6: {name}: '{row[-1]}' where its figures say {'yes' if ok else 'no'}")
    for row in tables(text)[0]:
        if row[0].startswith("boot step ("):
            ours, theirs = figures(row[1])[:2]
            if verdict(row[-1]) != (ours <= theirs):
                fail(f"summary: '{row[0]}' shows {row[-1]} for {row[1]!r}")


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
