#!/usr/bin/env python3
"""The output check must tell whole outputs from broken ones: given the outputs
of a short run, it passes them, and fails each of a few broken copies.

Usage: test_check_results.py DIR"""

import os
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))


def check(folder):
    return subprocess.run([sys.executable, "-B", os.path.join(here, "check_results.py"), folder],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT).returncode


def flip_first_verdict(md, heading, cell):
    """The report with the first yes or **no** in that column of the
    section's first table turned the other way."""
    lines = md.split("\n")
    start = next((i for i, line in enumerate(lines) if line.startswith(heading)), None)
    if start is None:
        return md
    for i in range(start, len(lines)):
        cells = lines[i].split("|")
        if lines[i].startswith("|") and len(cells) > 3 and cells[cell - 1].strip() in ("yes", "**no**"):
            cells[cell - 1] = " **no** " if cells[cell - 1].strip() == "yes" else " yes "
            lines[i] = "|".join(cells)
            return "\n".join(lines)
    return md


def broken_copies(source):
    md = open(os.path.join(source, "results.md"), encoding="utf-8").read()
    png = open(os.path.join(source, "offset-error.png"), "rb").read()
    yield "a section missing", md.replace("## 2. Drift estimate accuracy", "## 2."), png
    yield "a figure that is not a number", md.replace("| x86-64 | clockdrift -diff |",
                                                       "| x86-64 | clockdrift -diff | nan |", 1), png
    yield "a table row without figures", md.replace("\n\n## 3.", "\n| x86-64 | – | – |\n\n## 3.", 1), png
    yield "the plot cut short", md, png[: len(png) // 2]
    # Verdicts that their figures contradict: a goal not met shown as met.
    for what, heading, cell in (("a lifecycle verdict on the peers", "## 5.", -2),
                                ("a boot step verdict", "## 6.", -1)):
        flipped = flip_first_verdict(md, heading, cell)
        if flipped != md:
            yield f"{what} that its figures contradict", flipped, png
    yield "the plot damaged", md, png[:100] + bytes([png[100] ^ 0xff]) + png[101:]
    yield "no plot at all", md, b""


def main():
    source = sys.argv[1]
    failures = []
    if check(source) != 0:
        failures.append("the outputs of the short run do not pass")
    for what, md, png in broken_copies(source):
        folder = tempfile.mkdtemp(prefix="bench-check-")
        try:
            with open(os.path.join(folder, "results.md"), "w", encoding="utf-8") as f:
                f.write(md)
            if png:
                with open(os.path.join(folder, "offset-error.png"), "wb") as f:
                    f.write(png)
            # The lifecycle plot whole, so that each copy fails for its own fault.
            shutil.copy(os.path.join(source, "lifecycle-error.png"), folder)
            if check(folder) == 0:
                failures.append(f"passed with {what}")
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    for f in failures:
        print(f"test_check_results: {f}")
    print("test_check_results: " + ("failed" if failures else "every broken copy was caught"))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
