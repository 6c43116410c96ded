#!/usr/bin/env python3
"""Draws lifecycle-error.png: the system clock's error after each boot, one
panel per scenario, for the three ways of keeping the time.

  lifecycle_plot.py RESULTS.json OUT.png"""

import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

MODES = [("keeper", "(a) clockdrift-keeper", "tab:green", "o"),
         ("naive", "(b) hwclock alone", "tab:orange", "s"),
         ("none", "(c) nothing", "tab:gray", "x")]
GOAL = 2.0
# Errors beyond this (a clock left at 1970 or 2000) are drawn at the edge.
LIMIT = 3000.0


def main():
    with open(sys.argv[1]) as f:
        results = json.load(f)
    names = results["scenarios"]
    cols = 3
    rows = (len(names) + cols - 1) // cols
    fig, axes = plt.subplots(rows, cols, figsize=(5 * cols, 2.6 * rows), squeeze=False)
    for i, name in enumerate(names):
        ax = axes[i // cols][i % cols]
        for mode, label, colour, marker in MODES:
            run = next(r for r in results["runs"] if r["scenario"] == name and r["mode"] == mode)
            days = [b[0] for b in run["boots"]]
            errors = [max(-LIMIT, min(LIMIT, b[2])) for b in run["boots"]]
            ax.plot(days, errors, marker=marker, markersize=3, linewidth=1, color=colour, label=label)
        ax.axhspan(-GOAL, GOAL, color="tab:green", alpha=0.12)
        ax.set_yscale("symlog", linthresh=2.0)
        ax.set_ylim(-LIMIT * 1.2, LIMIT * 1.2)
        ax.set_title(name, fontsize=9)
        ax.set_xlabel("day", fontsize=8)
        ax.set_ylabel("system - true (s)", fontsize=8)
        ax.tick_params(labelsize=7)
    for j in range(len(names), rows * cols):
        axes[j // cols][j % cols].axis("off")
    axes[0][0].legend(fontsize=7, loc="best")
    fig.suptitle("System clock error after each boot (band: the 2 s goal; symmetric log scale; "
                 f"errors beyond {LIMIT:.0f} s, a clock left at 1970 or 2000, at the edge)",
                 fontsize=10)
    fig.tight_layout()
    fig.savefig(sys.argv[2], dpi=90)
    plt.close(fig)


if __name__ == "__main__":
    main()
